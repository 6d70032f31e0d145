#include "core/detect/HairMatte.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors/Exceptions.h"
#include "support/RandomPlanes.h"

using namespace Quorvel::Core::Detect;
using Quorvel::Core::ArgumentError;

TEST(HairMatte, HairRoiKeepsTheSquareInsideTheFrame) {
  struct Case {
    const char* name;
    FaceBox box;  // YMin, XMin, YMax, XMax
    int w, h;
    double scale;
    HairCrop want;
  };
  const Case cases[] = {
      // 100x100 pixels at the centre of 1000x500: a 200 pixel square centred on the box.
      {"centred", {0.4, 0.45, 0.6, 0.55, 1}, 1000, 500, 1, {0.4, 0.3, 0.2, 0.4}},
      {"top-left corner", {0, 0, 0.2, 0.1, 1}, 1000, 500, 1, {0, 0, 0.2, 0.4}},
      {"bottom-right corner", {0.8, 0.9, 1, 1, 1}, 1000, 500, 1, {0.8, 0.6, 0.2, 0.4}},
      // Larger than half the shorter side: the square is the shorter side, h = 1 on a landscape frame.
      {"large landscape", {0.2, 0.3, 0.8, 0.7, 1}, 1000, 500, 1, {0.25, 0, 0.5, 1}},
      {"large portrait", {0.3, 0.2, 0.7, 0.8, 1}, 500, 1000, 1, {0, 0.25, 1, 0.5}},
      // Scale 1.5: 300 pixels wide and high, top edge unmoved, so it grows downward only.
      {"scaled", {0.4, 0.45, 0.6, 0.55, 1}, 1000, 500, 1.5, {0.35, 0.3, 0.3, 0.6}},
      // Scaled past the bottom edge: moved up until its bottom is 1.
      {"scaled to the bottom", {0.6, 0.45, 0.8, 0.55, 1}, 1000, 500, 1.5, {0.35, 0.4, 0.3, 0.6}},
  };
  for (const auto& c : cases) {
    const HairCrop r = HairMatte::HairRoi(c.box, c.w, c.h, c.scale);
    EXPECT_NEAR(r.X, c.want.X, 1e-12) << c.name;
    EXPECT_NEAR(r.Y, c.want.Y, 1e-12) << c.name;
    EXPECT_NEAR(r.W, c.want.W, 1e-12) << c.name;
    EXPECT_NEAR(r.H, c.want.H, 1e-12) << c.name;
  }
}

TEST(HairMatte, RemapTakesTheNearestSampleInsideTheCrop) {
  // 2x2 matte over the crop x 0.25..0.75, y 0.25..0.75 of an 8x8 output.
  const std::vector<float> matte{1, 2, 3, 4};
  const auto out = HairMatte::Remap(matte, 2, {0.25, 0.25, 0.5, 0.5}, 8);
  const float want[8][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 2, 2, 0, 0}, {0, 0, 1, 1, 2, 2, 0, 0},
      {0, 0, 3, 3, 4, 4, 0, 0}, {0, 0, 3, 3, 4, 4, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[r * 8 + c], want[r][c]) << r << "," << c;

  // Sample centres exactly on the crop's edges (0.0625 and 0.9375 of a 8-wide output): both included,
  // taking index 0 and, after clamping, index n-1.
  const auto edge = HairMatte::Remap(matte, 2, {0.0625, 0.0625, 0.875, 0.875}, 8);
  EXPECT_EQ(edge[0], 1);
  EXPECT_EQ(edge[7], 2);
  EXPECT_EQ(edge[63], 4);
}

TEST(HairMatte, RemapRefusesBadInput) {
  const std::vector<float> three(3), empty;
  try {
    HairMatte::Remap(three, 2, {0, 0, 1, 1}, 4);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "matte length 3 != 2x2");
  }
  const std::vector<float> four(4);
  EXPECT_THROW(HairMatte::Remap(empty, 0, {0, 0, 1, 1}, 4), ArgumentError);
  EXPECT_THROW(HairMatte::Remap(four, 2, {0, 0, 1, 1}, -4), ArgumentError);
}

TEST(HairMatte, ACropOfNoSizeRemapsToAnEmptyMask) {
  // No output point lies inside a crop without width or height, so every value is 0; that includes a flat
  // crop whose edge passes exactly through a row of sample centres (0.625 on a 4-wide output), where the
  // row test alone would let the row in.
  const std::vector<float> four{1, 2, 3, 4};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const HairCrop& crop : {HairCrop{0.5, 0.5, 0, 0.2}, HairCrop{0.5, 0.5, 0.2, 0}, HairCrop{0, 0, 0, 0},
                               HairCrop{0, 0.625, 1, 0}, HairCrop{0.625, 0, 0, 1}, HairCrop{0, 0, -0.1, 1},
                               HairCrop{0, 0, 1, -0.5}, HairCrop{0, 0, nan, 1}, HairCrop{0, 0, 1, nan}}) {
    SCOPED_TRACE(::testing::Message() << crop.X << " " << crop.Y << " " << crop.W << " " << crop.H);
    std::vector<float> out, plain;
    ASSERT_NO_THROW(out = HairMatte::Remap(four, 2, crop, 4));
    ASSERT_NO_THROW(plain = HairMatte::RemapReference(four, 2, crop, 4));
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    EXPECT_EQ(plain, std::vector<float>(16, 0.0f));
  }
}

TEST(HairMatte, EmaMotionCompShiftsAndBlends) {
  const std::vector<float> prev{1, 2, 3, 4, 5, 6, 7, 8, 9}, cur(9, 100);
  EXPECT_EQ(HairMatte::EmaMotionComp(prev, cur, 3, 0, 1, 1), cur);
  EXPECT_EQ(HairMatte::EmaMotionComp(prev, cur, 3, 1, 0, 0), prev);
  // Shifted right by one and up by one: edges repeat.
  EXPECT_EQ(HairMatte::EmaMotionComp(prev, cur, 3, 1, 1, -1),
            (std::vector<float>{4, 4, 5, 7, 7, 8, 7, 7, 8}));
  const auto half = HairMatte::EmaMotionComp(prev, cur, 3, 0.25f, 0, 0);
  EXPECT_EQ(half[4], 5 * 0.25f + 100 * 0.75f);
  // Shifts far outside the mask, even at the ends of int32, clamp to the edges.
  EXPECT_EQ(HairMatte::EmaMotionComp(prev, cur, 3, 1, INT32_MIN, INT32_MAX)[0], 3);
  EXPECT_THROW(HairMatte::EmaMotionComp(prev, std::vector<float>(8), 3, 0.5f, 0, 0), ArgumentError);
  try {
    HairMatte::EmaMotionComp(std::vector<float>(4), cur, 3, 0.5f, 0, 0);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "prev/current must be 3x3");
  }
}

TEST(HairMatte, RowsInParallelEqualThePlainLoops) {
  using QuorvelTest::kMasks;
  using QuorvelTest::Mask;
  using QuorvelTest::SameBits;
  const int n = 29;  // the matte's side
  // Crops inside the frame, over its edges, thin, and covering it all; output sides that are no multiple
  // of a vector width.
  const HairCrop crops[] = {{0.2, 0.3, 0.5, 0.4},
                            {-0.1, 0.6, 0.5, 0.7},
                            {0.7, -0.2, 0.5, 0.5},
                            {0.4, 0.1, 0.003, 0.8},
                            {0, 0, 1, 1}};
  const struct {
    float alpha;
    int32_t dx, dy;
  } blends[] = {
      {0.85f, 0, 0}, {1.0f, 3, -2}, {0.0f, -5, 7}, {0.85f, -200, 500}, {0.5f, INT32_MIN, INT32_MAX}};
  uint32_t seed = 3;
  for (const int side : {37, 131}) {
    for (const QuorvelTest::MaskCase& m : kMasks) {
      const std::vector<float> matte = Mask(m, n, n, seed++);
      for (const HairCrop& crop : crops) {
        EXPECT_TRUE(
            SameBits(HairMatte::Remap(matte, n, crop, side), HairMatte::RemapReference(matte, n, crop, side)))
            << m.name << " side " << side << " crop " << crop.X << "," << crop.Y;
      }
      const std::vector<float> prev = Mask(m, side, side, seed++);
      const QuorvelTest::MaskCase& other = kMasks[seed % std::size(kMasks)];
      const std::vector<float> cur = Mask(other, side, side, seed++);
      for (const auto& b : blends) {
        EXPECT_TRUE(SameBits(HairMatte::EmaMotionComp(prev, cur, side, b.alpha, b.dx, b.dy),
                             HairMatte::EmaMotionCompReference(prev, cur, side, b.alpha, b.dx, b.dy)))
            << m.name << " side " << side << " shift " << b.dx << "," << b.dy;
      }
    }
  }
}
