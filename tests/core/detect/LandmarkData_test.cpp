/*
 * Tests LandmarkData::Decode, which turns mesh points stored as x, y, z triplets (1434 floats)
 * into FaceAnchors in frame fractions. On bad input it falls back to an all-zero, invalid result.
 */
#include "core/detect/LandmarkData.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvel::Core::Detect;

namespace {

// Only x and y of point i are written. z keeps the fill value.
void Set(std::vector<float>& lm, int i, float x, float y) {
  lm[3 * i] = x, lm[3 * i + 1] = y;
}

// True only when every field is zero and Valid is false, the form Decode returns on bad input.
bool AllZero(const FaceAnchors& a) {
  const double v[] = {a.IrisBX,    a.IrisBY,        a.IrisAX,        a.IrisAY,        a.NoseTipX,
                      a.NoseTipY,  a.MouthCornerAX, a.MouthCornerAY, a.MouthCornerBX, a.MouthCornerBY,
                      a.EyeMidX,   a.EyeTopY,       a.EyeDist,       a.MouthMinX,     a.MouthMinY,
                      a.MouthMaxX, a.MouthMaxY};
  for (double d : v)
    if (d != 0) return false;
  return !a.Valid;
}

}  // namespace

TEST(LandmarkData, DecodesAnchorsInFrameFractions) {
  // Input 100 px covering frame pixels (0, 0)-(200, 100) of a 200x100 frame: x/100*200/200 = x/100.
  std::vector<float> lm(1434, 50);
  // Iris A x values 30..34 average 32, giving 0.32. Iris B y values 50..54 average 52, giving
  // 0.52.
  for (int i = 468; i <= 472; ++i) Set(lm, i, 30 + float(i - 468), 40);  // mean (32, 40)
  for (int i = 473; i <= 477; ++i) Set(lm, i, 70, 50 + float(i - 473));  // mean (70, 52)
  Set(lm, 4, 50, 60);
  Set(lm, 61, 40, 70);
  Set(lm, 291, 60, 71);
  Set(lm, 78, 42, 75);
  Set(lm, 308, 58, 74);
  Set(lm, 13, 50, 72);
  Set(lm, 14, 50, 78);
  const FaceAnchors a = LandmarkData::Decode(lm, 100, {0, 0, 200, 100}, 200, 100);
  ASSERT_TRUE(a.Valid);
  EXPECT_NEAR(a.IrisAX, 0.32, 1e-12);
  EXPECT_NEAR(a.IrisAY, 0.40, 1e-12);
  EXPECT_NEAR(a.IrisBX, 0.70, 1e-12);
  EXPECT_NEAR(a.IrisBY, 0.52, 1e-12);
  EXPECT_NEAR(a.NoseTipY, 0.60, 1e-12);
  EXPECT_NEAR(a.MouthCornerAX, 0.40, 1e-12);
  EXPECT_NEAR(a.MouthCornerBY, 0.71, 1e-12);
  // EyeMidX is the mean of the iris x values: (0.32 + 0.70) / 2 = 0.51.
  EXPECT_NEAR(a.EyeMidX, 0.51, 1e-12);
  // The iris centres differ by 0.38 in x and 0.12 in y, so EyeDist ≈ 0.3985.
  const double dist = std::sqrt(0.38 * 0.38 + 0.12 * 0.12);
  EXPECT_NEAR(a.EyeDist, dist, 1e-12);
  EXPECT_NEAR(a.EyeTopY, 0.40 - 0.55 * dist, 1e-12);
  // The mouth box follows points 78, 308, 13 and 14. Corner 61 at x 0.40 lies outside it, so the
  // corners do not widen it.
  EXPECT_NEAR(a.MouthMinX, 0.42, 1e-12);
  EXPECT_NEAR(a.MouthMaxX, 0.58, 1e-12);
  EXPECT_NEAR(a.MouthMinY, 0.72, 1e-12);
  EXPECT_NEAR(a.MouthMaxY, 0.78, 1e-12);
}

TEST(LandmarkData, BadInputGivesTheInvalidAnchors) {
  const std::vector<float> full(1434, 10), shortMesh(1433, 10);
  const MeshRect crop{0, 0, 100, 100};
  EXPECT_TRUE(LandmarkData::Decode(full, 256, crop, 100, 100).Valid);
  // A mesh one float short, a zero input size, a negative frame width or a zero frame height each
  // give the all-zero anchors rather than throwing.
  EXPECT_TRUE(AllZero(LandmarkData::Decode(shortMesh, 256, crop, 100, 100)));
  EXPECT_TRUE(AllZero(LandmarkData::Decode(full, 0, crop, 100, 100)));
  EXPECT_TRUE(AllZero(LandmarkData::Decode(full, 256, crop, -1, 100)));
  EXPECT_TRUE(AllZero(LandmarkData::Decode(full, 256, crop, 100, 0)));
}
