// The field a triangle writes, by value: its set-up (scaling to cells, area, cell bounds) and the fill of
// its rows, in the fast form and the reference alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/pipeline/Morph.h"

using namespace Quorvel::Core::Pipeline;

namespace {

// Offsets that are an affine function of the point: interpolating them over a triangle gives the same
// function at every cell centre inside it.
MorphOffset Affine(double u, double v) {
  return {0.5 * u - 0.25 * v + 0.125, -0.375 * u + 0.75 * v - 0.0625};
}

struct Cell {
  double x, y;
};

// Which side of the line a -> b the point c lies on, in units of distance from the line.
double Side(Cell a, Cell b, Cell c) {
  return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

// Corners in cell units on a 10 x 6 field (so each axis scales by its own side). The first triangle lies
// inside the field with corners off the cell lines: its leftmost corner is 0.2 into column 0, and the cell
// centres of column 0, column 9, row 0 and row 5 nearest its corners are inside it, so a bound one cell
// too tight shows. The second reaches past the field on three sides. No cell centre lies within 0.01 of
// an edge, so inside and outside are plain.
TEST(MorphTriangleFillValues, CellsInsideTakeTheInterpolatedOffsetsAndNoOthers) {
  constexpr int gw = 10, gh = 6;
  struct Case {
    const char* name;
    Cell corner[3];
  };
  const Case cases[] = {
      {"inside the field", {{0.2, 2.4}, {9.8, 0.1}, {6.0, 5.9}}},
      {"past the field", {{-2.5, 3.1}, {12.4, -1.7}, {5.2, 8.3}}},
  };
  using Form = std::vector<double> (*)(std::span<const MeshPoint>, std::span<const MorphOffset>,
                                       std::span<const uint16_t>, int32_t, int32_t);
  const std::pair<const char*, Form> forms[] = {{"fast", &Morph::Rasterise},
                                                {"reference", &Morph::RasteriseReference}};
  for (const Case& c : cases) {
    std::vector<MeshPoint> points(3);
    std::vector<MorphOffset> offsets(3);
    for (int i = 0; i < 3; ++i) {
      points[i] = {c.corner[i].x / gw, c.corner[i].y / gh};
      offsets[i] = Affine(points[i].X, points[i].Y);
    }
    for (const std::vector<uint16_t>& tri :
         {std::vector<uint16_t>{0, 1, 2}, std::vector<uint16_t>{0, 2, 1}}) {
      for (const auto& [form, rasterise] : forms) {
        SCOPED_TRACE(std::string(c.name) + (tri[1] == 1 ? ", one way round, " : ", the other way, ") + form);
        const std::vector<double> f = rasterise(points, offsets, tri, gw, gh);
        ASSERT_EQ(f.size(), size_t(gw) * gh * 2);
        int inside = 0;
        bool left = false, right = false, top = false, bottom = false;
        for (int j = 0; j < gh; ++j) {
          for (int k = 0; k < gw; ++k) {
            const Cell centre{k + 0.5, j + 0.5};
            const double s0 = Side(c.corner[0], c.corner[1], centre);
            const double s1 = Side(c.corner[1], c.corner[2], centre);
            const double s2 = Side(c.corner[2], c.corner[0], centre);
            ASSERT_GT(std::min({std::abs(s0), std::abs(s1), std::abs(s2)}), 0.01) << k << "," << j;
            const bool in = (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
            const size_t at = size_t(j * gw + k) * 2;
            if (!in) {
              EXPECT_EQ(f[at], 0) << k << "," << j;
              EXPECT_EQ(f[at + 1], 0) << k << "," << j;
              continue;
            }
            ++inside;
            left = left || k == 0;
            right = right || k == gw - 1;
            top = top || j == 0;
            bottom = bottom || j == gh - 1;
            const MorphOffset want = Affine(centre.x / gw, centre.y / gh);
            EXPECT_NEAR(f[at], want.Dx, 1e-12) << k << "," << j;
            EXPECT_NEAR(f[at + 1], want.Dy, 1e-12) << k << "," << j;
          }
        }
        EXPECT_GT(inside, 12);
        EXPECT_TRUE(left && right && top && bottom) << "cells inside at every side of the field";
      }
    }
  }
}
