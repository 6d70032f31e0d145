#include "core/imaging/Warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/errors/Exceptions.h"
#include "core/maths/FaceAlign.h"
#include "support/FakeBackends.h"
#include "support/RandomPlanes.h"

using namespace Quorvel::Core::Imaging;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::InvalidOperationError;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Maths::FaceAlign;
using QuorvelTest::FakeComputeBackend;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pixel (x, y) = (x*10 + c, y*20 + c, x + y) with a few distinct values.
RgbImage Pattern(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 3];
      px[0] = uint8_t((x * 37 + y * 11) % 256);
      px[1] = uint8_t((x * 5 + y * 53) % 256);
      px[2] = uint8_t((x * y * 7 + 3) % 256);
    }
  return RgbImage(w, h, std::move(p));
}

std::array<uint8_t, 3> Px(const RgbImage& img, int x, int y) {
  const uint8_t* p = &img.Bytes()[(size_t(y) * img.Width() + x) * 3];
  return {p[0], p[1], p[2]};
}

std::array<uint8_t, 3> SampleAt(const RgbImage& img, double x, double y) {
  std::array<uint8_t, 3> out{};
  Warp::Sample(img, x, y, out, 0);
  return out;
}

// A compute fake whose AffineWarp does what the shader does: output pixel (x, y) samples the source at
// (a*x + b*y + tx, c*x + d*y + ty).
struct ShaderLikeGpu : FakeComputeBackend {
  explicit ShaderLikeGpu(const RgbImage& src) {
    bytesResult = [this, src](const std::string&, size_t) {
      const auto& a = calls.back().args;  // srcW, srcH, dstW, dstH, a, b, c, d, tx, ty
      const int w = int(a[2]), h = int(a[3]);
      std::vector<uint8_t> out(size_t(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          Warp::Sample(src, a[4] * x + a[5] * y + a[8], a[6] * x + a[7] * y + a[9], out, (y * w + x) * 3);
      return out;
    };
  }
};

}  // namespace

TEST(WarpSample, CornersOutsideAndTies) {
  // Row 0: 0, 1, 2, 1; row 1: 200, 255, 9, 4 (all three channels equal).
  const uint8_t v[] = {0, 1, 2, 1, 200, 255, 9, 4};
  std::vector<uint8_t> p;
  for (uint8_t b : v) p.insert(p.end(), {b, b, b});
  const RgbImage img(4, 2, std::move(p));
  struct Case {
    double x, y;
    uint8_t want;
  };
  const Case cases[] = {
      {0, 0, 0},       {3, 1, 4},     {3, 0, 1},           {0, 1, 200},     // the four corners
      {-5, -5, 0},     {100, 100, 4}, {-1e300, 0.99, 198}, {1e300, -7, 1},  // outside: clamped
      {0.5, 0, 0},      // mean of 0 and 1 is 0.5: half to even gives 0
      {1.5, 0, 2},      // mean of 1 and 2 is 1.5: gives 2
      {2.5, 0, 2},      // mean of 2 and 1 is 1.5: gives 2
      {0.5, 0.5, 114},  // (0 + 1 + 200 + 255) / 4 = 114
      {2.75, 1, 5},     // 9*0.25 + 4*0.75 = 5.25
      {1, 0.5, 128},    // (1 + 255) / 2
  };
  for (const auto& c : cases) {
    const auto got = SampleAt(img, c.x, c.y);
    EXPECT_EQ(got[0], c.want) << c.x << "," << c.y;
    EXPECT_EQ(got[1], c.want) << c.x << "," << c.y;
    EXPECT_EQ(got[2], c.want) << c.x << "," << c.y;
  }
}

TEST(WarpSample, WritesAtStartIndexOnly) {
  const RgbImage img = Pattern(3, 3);
  std::vector<uint8_t> dest(9, 7);
  Warp::Sample(img, 2, 1, dest, 6);
  const auto want = Px(img, 2, 1);
  EXPECT_EQ(dest, (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, want[0], want[1], want[2]}));
}

TEST(WarpSample, RefusesWhatWouldIndexOutOfBounds) {
  const RgbImage img = Pattern(3, 3);
  std::vector<uint8_t> dest(6);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(Warp::Sample(img, kNaN, 0, dest, 0), ArgumentError);
  EXPECT_THROW(Warp::Sample(img, 0, kNaN, dest, 0), ArgumentError);
  EXPECT_THROW(Warp::Sample(img, inf, 0, dest, 0), ArgumentError);
  EXPECT_THROW(Warp::Sample(img, 0, 0, dest, 4), ArgumentError);
  EXPECT_THROW(Warp::Sample(img, 0, 0, dest, -1), ArgumentError);
  EXPECT_THROW(Warp::Sample(RgbImage(0, 0, std::vector<uint8_t>{}), 0, 0, dest, 0), ArgumentError);
}

TEST(Warp, GpuPathsPassTheCoefficientsInShaderOrder) {
  const RgbImage frame = Pattern(40, 30);
  // Rotation by 30 degrees with scale 1.7 and a shift: every coefficient differs, so any swap shows.
  const double cs = 1.7 * std::cos(0.5235987755982988), sn = 1.7 * std::sin(0.5235987755982988);
  const Affine2D t{cs, sn, -sn, cs, -12.5, 4.25};
  const Affine2D inv = t.Inverted();

  ShaderLikeGpu gpu(frame);
  const RgbImage gpuCanon = Warp::ToCanonical(frame, t, 24, &gpu);
  ASSERT_EQ(gpu.calls.size(), 1u);
  EXPECT_EQ(gpu.calls[0].op, "AffineWarp");
  EXPECT_EQ(gpu.calls[0].args,
            (std::vector<double>{40, 30, 24, 24, inv.a0, inv.a2, inv.a1, inv.a3, inv.a4, inv.a5}));
  const RgbImage cpuCanon = Warp::ToCanonical(frame, t, 24);
  EXPECT_EQ(*gpuCanon.Pixels(), *cpuCanon.Pixels());

  ShaderLikeGpu gpu2(cpuCanon);
  const RgbImage gpuFrame = Warp::ToFrame(cpuCanon, t, 40, 30, &gpu2);
  EXPECT_EQ(gpu2.calls[0].args, (std::vector<double>{24, 24, 40, 30, t.a0, t.a2, t.a1, t.a3, t.a4, t.a5}));
  EXPECT_EQ(*gpuFrame.Pixels(), *Warp::ToFrame(cpuCanon, t, 40, 30).Pixels());
}

TEST(Warp, CropResizeSamplesTheSamePointsOnBothPaths) {
  const RgbImage frame = Pattern(40, 30);
  ShaderLikeGpu gpu(frame);
  const RgbImage g = Warp::CropResize(frame, 3.5, 2, 33, 29.25, 16, &gpu);
  const auto& a = gpu.calls[0].args;
  EXPECT_DOUBLE_EQ(a[4], 29.5 / 16);
  EXPECT_EQ(a[5], 0);
  EXPECT_EQ(a[6], 0);
  EXPECT_DOUBLE_EQ(a[7], 27.25 / 16);
  EXPECT_DOUBLE_EQ(a[8], 0.5 * 29.5 / 16 + 3);
  EXPECT_DOUBLE_EQ(a[9], 0.5 * 27.25 / 16 + 1.5);
  const RgbImage c = Warp::CropResize(frame, 3.5, 2, 33, 29.25, 16);
  ASSERT_EQ(g.Bytes().size(), c.Bytes().size());
  // The two paths round their coordinates differently; bytes may differ by one at most.
  for (size_t i = 0; i < c.Bytes().size(); ++i) EXPECT_LE(std::abs(g.Bytes()[i] - c.Bytes()[i]), 1) << i;
}

TEST(Warp, CropResizeOfTheWholeImageIsIdentity) {
  const RgbImage img = Pattern(12, 12);
  EXPECT_EQ(*Warp::CropResize(img, 0, 0, 12, 12, 12).Pixels(), *img.Pixels());
  // Halving a 2x2 block: the single output pixel is the centre of the four.
  const RgbImage half = Warp::CropResize(img, 0, 0, 2, 2, 1);
  EXPECT_EQ(Px(half, 0, 0), SampleAt(img, 0.5, 0.5));
}

TEST(Warp, IdentityToCanonicalIsTheTopLeftSquare) {
  const RgbImage img = Pattern(9, 7);
  const RgbImage sq = Warp::ToCanonical(img, Affine2D{}, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(sq, x, y), Px(img, x, y));
}

TEST(Warp, ToFrameUndoesToCanonicalInsideTheFace) {
  // A smooth image, scaled up by 2 into canonical space and back.
  std::vector<uint8_t> p(40 * 40 * 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) p[(y * 40 + x) * 3 + c] = uint8_t(50 + 3 * x + 2 * y + c);
  const RgbImage frame(40, 40, std::move(p));
  const Affine2D t{2, 0, 0, 2, -20, -20};  // frame (10..30) -> canonical (0..40)
  const RgbImage canon = Warp::ToCanonical(frame, t, 40);
  const RgbImage back = Warp::ToFrame(canon, t, 40, 40);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(Px(back, x, y)[c] - Px(frame, x, y)[c]), 1) << x << "," << y;
}

TEST(Warp, BrokenTransformsFailCleanly) {
  const RgbImage frame = Pattern(8, 8);
  FakeComputeBackend gpu;
  const Affine2D singular{2, 4, 1, 2, 0, 0};
  EXPECT_THROW(Warp::ToCanonical(frame, singular, 4), InvalidOperationError);
  EXPECT_THROW(Warp::ToCanonical(frame, singular, 4, &gpu), InvalidOperationError);
  // Two coincident iris centres give a transform with non-finite coefficients.
  const Affine2D coincident = FaceAlign::CanonicalTransform(5, 5, 5, 5, {96.5, 120}, {159.5, 120});
  EXPECT_THROW(Warp::ToCanonical(frame, coincident, 4), ArgumentError);
  EXPECT_THROW(Warp::ToCanonical(frame, coincident, 4, &gpu), ArgumentError);
  EXPECT_THROW(Warp::ToFrame(frame, coincident, 4, 4), ArgumentError);
  EXPECT_THROW(Warp::CropResize(frame, kNaN, 0, 4, 4, 4), ArgumentError);
  EXPECT_THROW(Warp::CropResize(frame, kNaN, 0, 4, 4, 4, &gpu), ArgumentError);
  EXPECT_EQ(gpu.calls.size(), 0u);
  EXPECT_THROW(Warp::CropResize(frame, 0, 0, 4, 4, -1), ArgumentError);
}

TEST(Warp, ZeroSizesGiveEmptyImages) {
  const RgbImage frame = Pattern(8, 8);
  EXPECT_EQ(Warp::CropResize(frame, 0, 0, 8, 8, 0).Width(), 0);
  EXPECT_EQ(Warp::ToCanonical(frame, Affine2D{}, 0).Bytes().size(), 0u);
  EXPECT_EQ(Warp::ToFrame(frame, Affine2D{}, 0, 5).Height(), 5);
  // Sampling an empty source fails only when something is sampled.
  const RgbImage empty(0, 0, std::vector<uint8_t>{});
  EXPECT_EQ(Warp::ToFrame(empty, Affine2D{}, 0, 0).Width(), 0);
  EXPECT_THROW(Warp::ToFrame(empty, Affine2D{}, 2, 2), ArgumentError);
}

TEST(Warp, BackendResultOfTheWrongLengthFails) {
  const RgbImage frame = Pattern(8, 8);
  FakeComputeBackend gpu;
  gpu.bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n - 1); };
  EXPECT_THROW(Warp::CropResize(frame, 0, 0, 8, 8, 4, &gpu), ArgumentError);
}

// The processor warps sample many rows at once; every pixel must still be the one-point sample of its own
// source point, whatever the thread that wrote it. Sizes are odd and large enough to split into several
// row chunks; the transforms reach past every edge of the source, so clamping is exercised too.
TEST(Warp, ProcessorWarpsEqualOnePointSamples) {
  const RgbImage src = QuorvelTest::Noise(203, 157, 7u);
  struct Case {
    const char* name;
    Affine2D frameToCanonical;
  };
  const Case cases[] = {
      {"rotated and scaled", FaceAlign::CanonicalTransform(60, 70, 140, 85, {96.5, 120}, {159.5, 120})},
      {"shifted past the top left", Affine2D{1.3, 0.2, -0.1, 1.1, 40, 35}},
      {"shrunk past the bottom right", Affine2D{0.4, 0, 0, 0.45, -90, -70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Affine2D& t = c.frameToCanonical;
    const Affine2D inv = t.Inverted();
    const RgbImage canon = Warp::ToCanonical(src, t, 259);
    for (int y = 0; y < 259; ++y)
      for (int x = 0; x < 259; ++x) {
        const auto [sx, sy] = inv.Apply(x, y);
        ASSERT_EQ(Px(canon, x, y), SampleAt(src, sx, sy)) << x << "," << y;
      }
    const RgbImage frame = Warp::ToFrame(src, t, 331, 173);
    for (int y = 0; y < 173; ++y)
      for (int x = 0; x < 331; ++x) {
        const auto [sx, sy] = t.Apply(x, y);
        ASSERT_EQ(Px(frame, x, y), SampleAt(src, sx, sy)) << x << "," << y;
      }
  }
  const double x0 = -7.25, y0 = 3.5, x1 = 190.75, y1 = 170;
  const int size = 227;
  const RgbImage crop = Warp::CropResize(src, x0, y0, x1, y1, size);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      const double sx = ((i + 0.5) / size) * (x1 - x0) + x0 - 0.5;
      const double sy = ((j + 0.5) / size) * (y1 - y0) + y0 - 0.5;
      ASSERT_EQ(Px(crop, i, j), SampleAt(src, sx, sy)) << i << "," << j;
    }
}

// The processor crop works out each axis's taps once; every byte must equal the one-sample-per-pixel form,
// for boxes inside the image, past each edge, reversed, flat, and far outside, on odd sizes.
TEST(Warp, CropResizeEqualsThePerPixelSampler) {
  struct Case {
    const char* name;
    int w, h;
    double x0, y0, x1, y1;
    int size;
  };
  const Case cases[] = {
      {"inside, shrunk", 203, 157, 20.25, 11.5, 150.75, 140, 37},
      {"inside, enlarged", 203, 157, 60, 40.5, 71.25, 49, 129},
      {"past the left and top", 203, 157, -31.5, -12.25, 80, 90.5, 64},
      {"past the right and bottom", 203, 157, 150, 120, 240.5, 199.75, 65},
      {"larger than the image", 61, 47, -100, -80, 170, 130, 101},
      {"whole image, identity", 33, 33, 0, 0, 33, 33, 33},
      {"reversed box", 90, 70, 80.5, 60, 5, 2.25, 31},
      {"flat box", 90, 70, 40, 10, 40, 10, 9},
      {"far outside", 90, 70, 1e7, -1e7, 2e7, -5e6, 7},
      {"one pixel image", 1, 1, -3, -3, 4, 4, 5},
      {"one column image", 1, 29, 0, 0, 1, 29, 17},
      {"one pixel output", 203, 157, 10, 10, 190, 140, 1},
      {"frame to model input", 1280, 720, 0, 0, 1280, 720, 256},
  };
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage src = QuorvelTest::Noise(c.w, c.h, ++seed);
    const RgbImage fast = Warp::CropResize(src, c.x0, c.y0, c.x1, c.y1, c.size);
    const RgbImage ref = Warp::CropResizeReference(src, c.x0, c.y0, c.x1, c.y1, c.size);
    ASSERT_EQ(fast.Width(), c.size);
    ASSERT_EQ(fast.Height(), c.size);
    EXPECT_EQ(*fast.Pixels(), *ref.Pixels());
  }
}

// Boxes that put a non-finite number into some sample point fail on both forms with the same message (the
// first such point in row order), and an empty source fails once anything is sampled.
TEST(Warp, CropResizeRefusesWhatThePerPixelSamplerRefuses) {
  const double inf = std::numeric_limits<double>::infinity();
  const RgbImage src = QuorvelTest::Noise(20, 16, 5u);
  const RgbImage empty(0, 0, std::vector<uint8_t>{});
  struct Case {
    const char* name;
    const RgbImage* image;
    double x0, y0, x1, y1;
    int size;
  };
  const Case cases[] = {
      {"NaN left edge", &src, kNaN, 0, 10, 10, 4},     {"NaN bottom edge", &src, 0, 0, 10, kNaN, 4},
      {"infinite right edge", &src, 0, 0, inf, 10, 5}, {"NaN in both axes", &src, kNaN, kNaN, 3, 3, 3},
      {"huge box", &src, -1.7e308, 0, 1.7e308, 3, 6},  {"negative size", &src, 0, 0, 4, 4, -2},
      {"empty source", &empty, 0, 0, 4, 4, 2},
  };
  const auto message = [](auto&& crop) -> std::string {
    try {
      crop();
    } catch (const ArgumentError& e) {
      return e.what();
    }
    return "no error";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fast = message([&] { Warp::CropResize(*c.image, c.x0, c.y0, c.x1, c.y1, c.size); });
    const std::string ref =
        message([&] { Warp::CropResizeReference(*c.image, c.x0, c.y0, c.x1, c.y1, c.size); });
    EXPECT_NE(fast, "no error");
    EXPECT_EQ(fast, ref);
  }
  EXPECT_EQ(Warp::CropResize(empty, 0, 0, 4, 4, 0).Width(), 0);
}
