// Reshaping's rasteriser and warp through the ordinary entry points, once per instruction set this processor
// runs (the generic twin included), on the positions where a twin or a narrowed row span is most easily
// wrong: cell centres exactly on a triangle's edges, corners on half cells, slivers, and samples exactly
// halfway between two bytes, in grids and frames wide enough to fill the vector lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/BlurPasses.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphRows.h"
#include "core/pipeline/RetouchRows.h"
#include "support/InstructionSets.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using namespace QuorvelTest;

namespace {

// Grids of powers of two, so that corners given in cells survive the trip through normalised points.
constexpr int kGw = 64, kGh = 64;

struct Corner {
  double x, y;  // in cells
};

// Corners on cells' centres (k + 0.5) or edges (k), every edge through cell centres, and twice the area a
// power of two, so that every weight on an edge comes out as exactly 0 and its twin sums exactly to 1.
struct TriangleCase {
  const char* name;
  Corner p[3];
};
const TriangleCase kTriangles[] = {
    // A row and a column of centres on the legs, a diagonal of centres on the long side.
    {"legs on centres", {{2.5, 3.5}, {34.5, 3.5}, {2.5, 35.5}}},
    {"legs on centres, clockwise", {{2.5, 3.5}, {2.5, 35.5}, {34.5, 3.5}}},
    // Legs along cell edges, half a cell from the nearest centres; the long side through centres.
    {"legs on cell edges", {{3, 4}, {35, 4}, {3, 36}}},
    // Slopes 1/2, -3/2 and -1/6, each through a centre every few columns; one corner off the grid.
    {"slanted", {{10.5, 2.5}, {42.5, 18.5}, {-5.5, 26.5}}},
    {"slanted, clockwise", {{10.5, 2.5}, {-5.5, 26.5}, {42.5, 18.5}}},
    // Two rows high and the whole grid wide: the rows' spans cross the long edges on centres.
    {"flat sliver", {{0.5, 20.5}, {64.5, 22.5}, {0.5, 21.5}}},
    // Steep and about one cell wide, through a centre every four rows.
    {"steep sliver", {{40.5, 0.5}, {48.5, 32.5}, {41.5, 0.5}}},
};

// Twice the signed area of a, b, c, in quarter cells: exact integers.
int64_t Cross(Corner a, Corner b, Corner c) {
  const auto q = [](double v) { return static_cast<int64_t>(v * 2); };
  return (q(b.x) - q(a.x)) * (q(c.y) - q(a.y)) - (q(c.x) - q(a.x)) * (q(b.y) - q(a.y));
}

// A frame of R = 10 + x + 3y, G = 250 - x - 3y, B = 2x + 4y + 1: neighbours along a row differ by 1 in R and
// G and by 2 in B, along a column by 3 and 4, so a sample halfway between two of them is an exact half in
// R and G and a whole number in B.
RgbImage Ramps(int w, int h) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px.push_back(uint8_t(10 + x + 3 * y));
      px.push_back(uint8_t(250 - x - 3 * y));
      px.push_back(uint8_t(2 * x + 4 * y + 1));
    }
  }
  return RgbImage(w, h, std::move(px));
}

// The byte halfway between two bytes whose sum is s: a whole half goes to the even neighbour
// (10 and 11 give 10, 11 and 12 give 12).
int HalfwayToEven(int s) {
  const int q = s / 2;
  return s % 2 == 0 ? q : q + (q & 1);
}

}  // namespace

// Each level's twin really is what the entry points run under the cap.
TEST(MorphTwins, CapSendsTheEntryPointsThroughEachLevel) {
  for (const InstructionSet s : InstructionSetsThisProcessorRuns()) {
    const ScopedInstructionSetCap cap(s);
    EXPECT_STREQ(ChosenMorphRows().name, Name(s));
    EXPECT_STREQ(ChosenRetouchRows().name, Name(s));
    EXPECT_STREQ(Imaging::GaussianBlur::ChosenPasses().name, Name(s));
  }
}

// Inside are the cells whose centre has no weight below 0, exactly; with the offsets (0, 0), (1, 0), (0, 1)
// at the corners a covered cell holds its second and third weight, every other cell 0.
TEST(MorphTwins, RasteriseCoversCentresOnEdgesAtEveryLevel) {
  for (const InstructionSet s : InstructionSetsThisProcessorRuns()) {
    const ScopedInstructionSetCap cap(s);
    for (const TriangleCase& t : kTriangles) {
      SCOPED_TRACE(std::string(Name(s)) + " " + t.name);
      std::vector<MeshPoint> points;
      for (const Corner& c : t.p) points.push_back({c.x / kGw, c.y / kGh});
      const std::vector<MorphOffset> offsets = {{0, 0}, {1, 0}, {0, 1}};
      const std::vector<double> f =
          Morph::Rasterise(points, offsets, std::vector<uint16_t>{0, 1, 2}, kGw, kGh);
      ASSERT_EQ(f.size(), size_t(kGw) * kGh * 2);
      const int64_t area = Cross(t.p[0], t.p[1], t.p[2]);
      const int64_t sign = area > 0 ? 1 : -1;
      int covered = 0, onEdge = 0, wrong = 0;
      for (int j = 0; j < kGh; ++j) {
        for (int k = 0; k < kGw; ++k) {
          const Corner c{k + 0.5, j + 0.5};
          const int64_t w1 = Cross(t.p[0], c, t.p[2]);
          const int64_t w2 = Cross(t.p[0], t.p[1], c);
          const int64_t w0 = area - w1 - w2;
          const bool inside = w0 * sign >= 0 && w1 * sign >= 0 && w2 * sign >= 0;
          covered += inside;
          onEdge += inside && (w0 == 0 || w1 == 0 || w2 == 0);
          const double dx = inside ? double(w1) / double(area) : 0;
          const double dy = inside ? double(w2) / double(area) : 0;
          const size_t at = (size_t(j) * kGw + k) * 2;
          if (f[at] != dx || f[at + 1] != dy) {
            if (++wrong <= 5) ADD_FAILURE() << "cell " << k << "," << j << ": " << f[at] << "," << f[at + 1];
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "of " << covered << " covered, " << onEdge << " on an edge";
      EXPECT_GT(onEdge, 2);
    }
  }
}

// The same triangles from each corner, both ways round, with the first corner on its half cell or an ulp off
// it either way in x and y (as corners come back from frame fractions on grids whose sides are no power of
// two), against the plain loop over the whole box. Each row's span is narrowed to where the edges cross it,
// and a crossing within rounding of a cell centre must keep every cell the plain test keeps.
TEST(MorphTwins, RasteriseNearCentresOnEdgesEqualsThePlainLoopAtEveryLevel) {
  const std::vector<MorphOffset> offsets = {{0.25, -0.5}, {1, 0.125}, {-0.75, 1}};
  const std::vector<uint16_t> order = {0, 1, 2};
  for (const InstructionSet s : InstructionSetsThisProcessorRuns()) {
    const ScopedInstructionSetCap cap(s);
    for (const TriangleCase& t : kTriangles) {
      int wrong = 0;
      for (int first = 0; first < 3; ++first) {
        for (const bool reversed : {false, true}) {
          for (const double nx : {0.0, -1.0, 1.0}) {
            for (const double ny : {0.0, -1.0, 1.0}) {
              Corner c[3] = {t.p[first], t.p[(first + 1) % 3], t.p[(first + 2) % 3]};
              if (reversed) std::swap(c[1], c[2]);
              if (nx != 0) c[0].x = std::nextafter(c[0].x, nx * HUGE_VAL);
              if (ny != 0) c[0].y = std::nextafter(c[0].y, ny * HUGE_VAL);
              std::vector<MeshPoint> points;
              for (const Corner& q : c) points.push_back({q.x / kGw, q.y / kGh});
              const std::vector<double> plain = Morph::RasteriseReference(points, offsets, order, kGw, kGh);
              const std::vector<double> got = Morph::Rasterise(points, offsets, order, kGw, kGh);
              ASSERT_EQ(got.size(), plain.size());
              for (size_t i = 0; i < got.size(); i += 2) {
                wrong += std::memcmp(&got[i], &plain[i], 2 * sizeof(double)) != 0;
              }
            }
          }
        }
      }
      EXPECT_EQ(wrong, 0) << Name(s) << " " << t.name << ": cells that differ";
    }
  }
}

// A uniform field of half a pixel samples every pixel exactly halfway between two source pixels, in a frame
// 64 pixels wide: every lane of every vector meets a whole half. Expected bytes worked out from the source
// ramps, ties to even.
TEST(MorphTwins, WarpRoundsExactHalvesToEvenAtEveryLevel) {
  const int W = 64, H = 8, gw = Morph::FieldSide(W), gh = Morph::FieldSide(H);
  const RgbImage img = Ramps(W, H);
  struct Shift {
    const char* name;
    double x, y;  // pixels the content moves by
  };
  const Shift shifts[] = {{"right", 0.5, 0}, {"left", -0.5, 0}, {"down", 0, 0.5}, {"up", 0, -0.5}};
  for (const InstructionSet s : InstructionSetsThisProcessorRuns()) {
    const ScopedInstructionSetCap cap(s);
    for (const Shift& sh : shifts) {
      SCOPED_TRACE(std::string(Name(s)) + " " + sh.name);
      std::vector<double> field;
      for (int i = 0; i < gw * gh; ++i) field.insert(field.end(), {sh.x / W, sh.y / H});
      const RgbImage out = Morph::Warp(img, field, gw, gh, nullptr);
      int wrong = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          // The two source pixels: this one and the one the content comes from, the edge continuing.
          const int sx = std::clamp(x - (sh.x > 0) + (sh.x < 0), 0, W - 1);
          const int sy = std::clamp(y - (sh.y > 0) + (sh.y < 0), 0, H - 1);
          for (int c = 0; c < 3; ++c) {
            const int sum =
                img.Bytes()[(size_t(y) * W + x) * 3 + c] + img.Bytes()[(size_t(sy) * W + sx) * 3 + c];
            const int got = out.Bytes()[(size_t(y) * W + x) * 3 + c];
            if (got != HalfwayToEven(sum) && ++wrong <= 5) {
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << ", want "
                            << HalfwayToEven(sum);
            }
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}
