// The bilinear pieces that the samplers, the neck lift and the base blur's upsampling share, by value.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/Retouch.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Imaging::RgbImage;

namespace {

// Corners t00 = 1, t10 = 2, t01 = 4, t11 = 8 (x then y), told apart by every weight.
struct MixCase {
  double a, b, want;
};
// want = 1 (1 - a)(1 - b) + 2 a (1 - b) + 4 (1 - a) b + 8 a b.
const MixCase kMix[] = {
    {0, 0, 1},          {1, 0, 2}, {0, 1, 4}, {1, 1, 8}, {0.25, 0.5, 3.125},  // 0.375 + 0.25 + 1.5 + 1
    {0.5, 0.25, 2.625},                                                       // 0.375 + 0.75 + 0.5 + 1
    {-0.5, 0, 0.5},  // fractions are not clamped: 1.5 - 1
    {0, 1.5, 5.5},   // -0.5 + 6
};

}  // namespace

TEST(BilinearTapsValues, MixWeighsEachCornerByItsOwnFractions) {
  for (const MixCase& c : kMix) {
    EXPECT_DOUBLE_EQ(BilinearTaps::Mix(1, 2, 4, 8, c.a, c.b), c.want) << c.a << "," << c.b;
  }
}

TEST(BilinearTapsValues, AxisClampsTapsAndKeepsTheFraction) {
  struct Case {
    double pos;
    int32_t n;
    size_t i0, i1;
    double f;
  };
  const Case cases[] = {
      {1.25, 4, 1, 2, 0.25}, {2, 4, 2, 3, 0},     {-0.5, 4, 0, 0, 0.5}, {-2.25, 4, 0, 0, 0.75},
      {3.75, 4, 3, 3, 0.75}, {2.5, 4, 2, 3, 0.5}, {0.5, 1, 0, 0, 0.5},  {1e300, 4, 3, 3, 0},
  };
  for (const Case& c : cases) {
    const BilinearTaps::Axis ax(c.pos, c.n);
    EXPECT_EQ(ax.i0, c.i0) << c.pos;
    EXPECT_EQ(ax.i1, c.i1) << c.pos;
    EXPECT_EQ(ax.f, c.f) << c.pos;
  }
  const BilinearTaps::Axis nan(std::nan(""), 4);
  EXPECT_EQ(nan.i0, 0u);
  EXPECT_EQ(nan.i1, 0u);
  EXPECT_TRUE(std::isnan(nan.f));
}

// The samplers on a 2 x 2 grid holding the corners above, at the cases inside the grid (outside it their
// taps clamp): grid position (a, b) is u = (a + 0.5)/2 for the field and the masks, and pixel position a
// itself for the image. Each must give the same numbers, with x along the rows and y down them.
TEST(BilinearTapsValues, SamplersReadColumnsAlongRowsAndRowsDown) {
  const std::vector<float> mask = {1, 2, 4, 8};
  const std::vector<double> field = {1, -1, 2, -2, 4, -4, 8, -8};
  std::vector<uint8_t> px;
  for (uint8_t v : {1, 2, 4, 8}) px.insert(px.end(), {v, uint8_t(10 * v), uint8_t(20 * v)});
  const RgbImage img(2, 2, std::move(px));
  for (const MixCase& c : kMix) {
    if (c.a < 0 || c.b < 0 || c.a > 1 || c.b > 1) continue;
    SCOPED_TRACE(::testing::Message() << c.a << "," << c.b);
    const double u = (c.a + 0.5) / 2, v = (c.b + 0.5) / 2;
    EXPECT_DOUBLE_EQ(Morph::SampleMask(mask, 2, u, v), c.want);
    EXPECT_DOUBLE_EQ(Retouch::SampleMaskUv(mask, 2, u, v), c.want);
    const auto d = Morph::SampleField(field, 2, 2, u, v);
    EXPECT_DOUBLE_EQ(d[0], c.want);
    EXPECT_DOUBLE_EQ(d[1], -c.want);
    const auto rgb = Morph::SampleRgb(img, c.a, c.b);
    EXPECT_DOUBLE_EQ(rgb[0], c.want);
    EXPECT_DOUBLE_EQ(rgb[1], 10 * c.want);
    EXPECT_DOUBLE_EQ(rgb[2], 20 * c.want);
  }
}
