#include "core/detect/FaceMeshDecode.h"

#include <gtest/gtest.h>

#include "core/errors/Exceptions.h"

using namespace Quorvel::Core::Detect;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::IndexOutOfRangeError;

TEST(FaceMeshDecode, RoiIsOneAndAHalfTimesTheLargerSide) {
  struct Case {
    FaceBox box;
    int w, h;
    MeshRect want;
  };
  const Case cases[] = {
      // 200x200 pixels around (500, 250): half side 150.
      {{0.3, 0.4, 0.7, 0.6, 1}, 1000, 500, {350, 100, 650, 400}},
      // Taller than wide: 100x300 pixels, half side 225, cut at the top and bottom.
      {{0.2, 0.45, 0.8, 0.55, 1}, 1000, 500, {275, 25, 725, 475}},
      // Centred on the top-left corner: starts at (0, 0), a quarter of the square is left.
      {{-0.1, -0.1, 0.1, 0.1, 1}, 1000, 500, {0, 0, 150, 150}},
      // Centred on the left edge: cut to half its width, no longer square.
      {{0.2, -0.1, 0.4, 0.1, 1}, 1000, 500, {0, 0, 150, 300}},
  };
  for (const auto& c : cases) {
    const MeshRect r = FaceMeshDecode::Roi(c.box, c.w, c.h);
    EXPECT_NEAR(r.x0, c.want.x0, 1e-9);
    EXPECT_NEAR(r.y0, c.want.y0, 1e-9);
    EXPECT_NEAR(r.x1, c.want.x1, 1e-9);
    EXPECT_NEAR(r.y1, c.want.y1, 1e-9);
  }
}

TEST(FaceMeshDecode, AllPointsMapsInputPixelsToFrameFractions) {
  std::vector<float> lm(1500, 0.0f);
  lm[3 * 7] = 128, lm[3 * 7 + 1] = 128;  // the centre of a 256 input
  lm[3 * 477] = 256, lm[3 * 477 + 1] = 0;
  lm[1434] = 1e30f;  // beyond the mesh: never read
  const MeshRect roi{100, 50, 300, 450};
  const auto pts = FaceMeshDecode::AllPoints(lm, 256, roi, 400, 500);
  ASSERT_EQ(pts.size(), 478u);
  EXPECT_EQ(pts[7], (MeshPoint{200.0 / 400, 250.0 / 500}));
  EXPECT_EQ(pts[0], (MeshPoint{100.0 / 400, 50.0 / 500}));
  EXPECT_EQ(pts[477], (MeshPoint{300.0 / 400, 50.0 / 500}));
}

TEST(FaceMeshDecode, ShortLandmarksAreRefused) {
  const std::vector<float> lm(1433);
  try {
    FaceMeshDecode::AllPoints(lm, 256, {}, 10, 10);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "landmarks must have at least 1434 elements, got 1433");
  }
  EXPECT_NO_THROW(FaceMeshDecode::Iris(lm, 256, {}));  // the iris reads up to point 477's y
  EXPECT_THROW(FaceMeshDecode::Iris(std::span(lm).first(1432), 256, {}), IndexOutOfRangeError);
  EXPECT_THROW(FaceMeshDecode::Iris({}, 256, {}), IndexOutOfRangeError);
}

TEST(FaceMeshDecode, IrisCentresInFramePixels) {
  std::vector<float> lm(1434, 0.0f);
  for (int j = 468; j <= 472; ++j) lm[3 * j] = float(j - 468) * 10, lm[3 * j + 1] = 64;  // mean x 20
  for (int j = 473; j <= 477; ++j) lm[3 * j] = 200, lm[3 * j + 1] = float(j - 473);      // mean y 2
  const IrisPair iris = FaceMeshDecode::Iris(lm, 256, {100, 40, 612, 296});
  EXPECT_EQ(iris.A, (MeshPoint{100 + 20.0 / 256 * 512, 40 + 64.0 / 256 * 256}));
  EXPECT_EQ(iris.B, (MeshPoint{100 + 200.0 / 256 * 512, 40 + 2.0 / 256 * 256}));
}
