#include "windows/D3DComputeBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/errors/Exceptions.h"
#include "support/Expect.h"

namespace {

using Quorvel::Core::ArgumentError;
using Quorvel::Core::ArgumentOutOfRangeError;
using Quorvel::Core::NotImplementedError;
using Quorvel::Core::Imaging::PixelArray;
using Quorvel::Windows::D3DComputeBackend;
using QuorvelTest::MessageOf;

PixelArray Pixels(std::vector<uint8_t> v) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 37 + i / 5) % 256);
  return v;
}

// exp(-j^2 / (2 sigma^2)) for j = -r..r, divided by the sum: worked out by hand for sigma 1 (r = 3) and
// sigma 0.2 (r = 1, outer taps exp(-12.5)).
TEST(D3DComputeBackend, GaussianKernelTaps) {
  const std::vector<float> one = D3DComputeBackend::Kernel(1.0);
  ASSERT_EQ(one.size(), 7u);
  const double expected[] = {0.0044330, 0.0540055, 0.2420362, 0.3990503};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(one[j], expected[j], 2e-7) << j;
    EXPECT_EQ(one[6 - j], one[j]);
  }
  const std::vector<float> small = D3DComputeBackend::Kernel(0.2);
  ASSERT_EQ(small.size(), 3u);
  EXPECT_NEAR(small[0], 3.72665e-6, 1e-10);
  EXPECT_NEAR(small[1], 0.99999255, 1e-7);
  EXPECT_EQ(D3DComputeBackend::Kernel(1.01).size(), 9u);  // ceil(3.03) = 4
}

TEST(D3DComputeBackend, RefusesWrongLengthsWithTheirMessages) {
  D3DComputeBackend gpu;
  const std::vector<float> plane(64 * 48), short3071(3071);
  EXPECT_EQ(MessageOf<ArgumentError>([&] { gpu.MaskEma(short3071, plane, 64, 48, 0.5f, 0, 0); }),
            "prev/current must be 64x48");
  EXPECT_EQ(MessageOf<ArgumentError>([&] { gpu.MaskEma(plane, short3071, 64, 48, 0.5f, 0, 0); }),
            "prev/current must be 64x48");
  EXPECT_EQ(MessageOf<ArgumentError>([&] { gpu.AffineWarp(Pixels(Ramp(59)), 5, 4, 8, 8, 1, 0, 0, 1, 0, 0); }),
            "src must be 5x4x3");
  EXPECT_THROW(gpu.AffineWarp(Pixels(Ramp(3)), -1, -1, 2, 2, 1, 0, 0, 1, 0, 0), ArgumentError);
  // src is checked before field.
  EXPECT_EQ(
      MessageOf<ArgumentError>([&] { gpu.MorphWarp(std::vector<float>(5), 4, 3, Pixels(Ramp(10)), 2, 2); }),
      "src must be 2x2x3");
  EXPECT_EQ(
      MessageOf<ArgumentError>([&] { gpu.MorphWarp(std::vector<float>(23), 4, 3, Pixels(Ramp(12)), 2, 2); }),
      "field must be 4x3x2");
  EXPECT_THROW(gpu.GaussianBlur(std::vector<float>(11), 2, 2, 3, 1.0), ArgumentError);
}

TEST(D3DComputeBackend, EmptyPlanesAreRefusedByTheRunner) {
  D3DComputeBackend gpu;
  EXPECT_THROW(gpu.MaskEma({}, {}, 0, 7, 0.5f, 0, 0), ArgumentOutOfRangeError);
  EXPECT_THROW(gpu.GaussianBlur({}, 0, 0, 3, 1.0), ArgumentOutOfRangeError);
  EXPECT_THROW(gpu.AffineWarp(Pixels(Ramp(12)), 2, 2, 0, 5, 1, 0, 0, 1, 0, 0), ArgumentOutOfRangeError);
}

TEST(D3DComputeBackend, UnbuiltOperationsSayNotImplemented) {
  D3DComputeBackend gpu;
  const PixelArray px = Pixels(Ramp(12));
  EXPECT_EQ(MessageOf<NotImplementedError>([&] { gpu.DeageComposite(px, px, px, {}, 2, 2, 0, 0, 0, 1); }),
            "DeageComposite not yet ported to D3D");
  EXPECT_EQ(MessageOf<NotImplementedError>(
                [&] { gpu.DeageComposite(nullptr, nullptr, nullptr, {}, -1, 0, 0, 0, 0, 0); }),
            "DeageComposite not yet ported to D3D");
}

TEST(D3DComputeBackend, BlurOfSigmaZeroOrBelowIsACopy) {
  D3DComputeBackend gpu;
  const std::vector<float> src{1, 2, 3, 4, 5, 6};
  for (double sigma : {0.0, -1.0}) {
    const std::vector<float> out = gpu.GaussianBlur(src, 2, 1, 3, sigma);
    EXPECT_EQ(out, src);
    EXPECT_NE(out.data(), src.data());
  }
  // A one-row image under the vertical pass and a constant image stay as they are.
  const std::vector<float> constant(37 * 23 * 2, 93.0f);
  for (float v : gpu.GaussianBlur(constant, 37, 23, 2, 2.0)) ASSERT_NEAR(v, 93.0f, 1e-4);
}

TEST(D3DComputeBackend, IdentitiesAreExact) {
  D3DComputeBackend gpu;
  const int w = 37, h = 23;
  const PixelArray src = Pixels(Ramp(w * h * 3));
  EXPECT_EQ(gpu.AffineWarp(src, w, h, w, h, 1, 0, 0, 1, 0, 0), *src);
  EXPECT_EQ(gpu.MorphWarp(std::vector<float>(18 * 11 * 2, 0.0f), 18, 11, src, w, h), *src);

  std::vector<float> prev(w * h), current(w * h);
  for (size_t i = 0; i < prev.size(); ++i) {
    prev[i] = float(i % 7) / 7.0f;
    current[i] = float(i % 5) / 3.0f;
  }
  EXPECT_EQ(gpu.MaskEma(prev, current, w, h, 1.0f, 0, 0), prev);
  EXPECT_EQ(gpu.MaskEma(prev, current, w, h, 0.0f, 4, -2), current);
}

// Shift (3, 0) with factor 1: column x takes prev's column x - 3, and columns 0 to 3 all take column 0.
TEST(D3DComputeBackend, MaskShiftRepeatsTheEdge) {
  D3DComputeBackend gpu;
  const int w = 7, h = 2;
  std::vector<float> prev(w * h);
  for (int i = 0; i < w * h; ++i) prev[i] = float(i);
  const std::vector<float> out = gpu.MaskEma(prev, prev, w, h, 1.0f, 3, 0);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 7, 7, 7, 7, 8, 9, 10}));
  const std::vector<float> down = gpu.MaskEma(prev, prev, w, h, 1.0f, 0, 1);
  EXPECT_EQ(down, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}));
}

// Halfway between two levels the result rounds to even: 0.5 to 0, 1.5 to 2, 3.5 to 4.
TEST(D3DComputeBackend, HalfwaySamplesRoundToEven) {
  D3DComputeBackend gpu;
  const PixelArray two = Pixels({0, 1, 3, 1, 2, 4});  // a 2x1 image
  const std::vector<uint8_t> expected{0, 2, 4};
  EXPECT_EQ(gpu.AffineWarp(two, 2, 1, 1, 1, 1, 0, 0, 1, 0.5, 0), expected);
  // A field of dx = -0.25 moves the first pixel's sample point to x = 0.5.
  const std::vector<uint8_t> warped = gpu.MorphWarp(std::vector<float>{-0.25f, 0.0f}, 1, 1, two, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(warped.begin(), warped.begin() + 3), expected);
  // Beyond the right or bottom edge the edge pixel is taken.
  EXPECT_EQ(gpu.AffineWarp(two, 2, 1, 1, 1, 1, 0, 0, 1, 5.0, 3.0), (std::vector<uint8_t>{1, 2, 4}));
}

TEST(D3DComputeBackend, FrameUploadCacheRecognisesTheArrayNotItsContents) {
  D3DComputeBackend gpu;
  auto storage = std::make_shared<std::vector<uint8_t>>(Ramp(4 * 3 * 3));
  const PixelArray frame = storage;
  const std::vector<uint8_t> first = gpu.AffineWarp(frame, 4, 3, 4, 3, 1, 0, 0, 1, 0, 0);
  EXPECT_EQ(gpu.FrameUploads(), 1);

  // The cache rests on nobody writing a handed-on array: the same array gives the earlier upload's result.
  (*storage)[0] ^= 0xff;
  EXPECT_EQ(gpu.AffineWarp(frame, 4, 3, 4, 3, 1, 0, 0, 1, 0, 0), first);
  EXPECT_EQ(gpu.FrameUploads(), 1);

  // A different array with equal contents is a new frame.
  const PixelArray copy = Pixels(*storage);
  EXPECT_NE(gpu.AffineWarp(copy, 4, 3, 4, 3, 1, 0, 0, 1, 0, 0), first);
  EXPECT_EQ(gpu.FrameUploads(), 2);

  // The morph warp does not use the cache.
  gpu.MorphWarp(std::vector<float>(2, 0.0f), 1, 1, copy, 4, 3);
  EXPECT_EQ(gpu.FrameUploads(), 2);

  gpu.Dispose();
  gpu.Dispose();  // a second dispose releases nothing new
  gpu.AffineWarp(copy, 4, 3, 4, 3, 1, 0, 0, 1, 0, 0);
  EXPECT_EQ(gpu.FrameUploads(), 3);
}

// Once the caller lets go of a frame, a new array (which the allocator may well place where the old one was)
// is never taken for it.
TEST(D3DComputeBackend, FrameUploadCacheNeverMatchesAFreedArray) {
  D3DComputeBackend gpu;
  PixelArray frame = Pixels(std::vector<uint8_t>(5 * 4 * 3, 10));
  gpu.AffineWarp(frame, 5, 4, 5, 4, 1, 0, 0, 1, 0, 0);
  for (uint8_t level : {20, 30, 40}) {
    frame.reset();
    frame = Pixels(std::vector<uint8_t>(5 * 4 * 3, level));
    EXPECT_EQ(gpu.AffineWarp(frame, 5, 4, 5, 4, 1, 0, 0, 1, 0, 0), *frame);
  }
}

// Buffers come back from the pool with what the last call left in them; no call may see it.
TEST(D3DComputeBackend, ReusedBuffersCarryNothingIntoTheNextCall) {
  D3DComputeBackend used, fresh;
  const int w = 37, h = 23;
  const PixelArray a = Pixels(Ramp(w * h * 3));
  std::vector<uint8_t> bv(w * h * 3);
  for (size_t i = 0; i < bv.size(); ++i) bv[i] = uint8_t(255 - i % 251);
  const PixelArray b = Pixels(bv);
  std::vector<float> field(18 * 11 * 2);
  for (size_t i = 0; i < field.size(); ++i) field[i] = float(int(i % 9) - 4) * 0.01f;

  used.MorphWarp(field, 18, 11, a, w, h);
  EXPECT_EQ(used.MorphWarp(field, 18, 11, b, w, h), fresh.MorphWarp(field, 18, 11, b, w, h));
  const std::vector<float> pa(a->begin(), a->end()), pb(b->begin(), b->end());
  used.GaussianBlur(pa, w, h, 3, 1.2);
  EXPECT_EQ(used.GaussianBlur(pb, w, h, 3, 1.2), fresh.GaussianBlur(pb, w, h, 3, 1.2));
}

}  // namespace
