/*
 * Checks ResampleBilinear on packed 3-byte pixels. It covers exact copies at equal size, half-way
 * blends that truncate, clamping at the last column and row when upscaling, four-tap averages when
 * downscaling, and refusal of buffers whose byte counts disagree with the stated sizes.
 */
#include "engine/Resampler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Quorvel::Engine::ResampleBilinear;

// dst is pre-filled with 7 so that any byte the resampler leaves unwritten shows up as a mismatch.
std::vector<uint8_t> Resample(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                              uint32_t dh) {
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 3, 7);
  ResampleBilinear(src, sw, sh, dst, dw, dh);
  return dst;
}

TEST(Resampler, SameSizeCopiesExactly) {
  std::vector<uint8_t> src(4 * 3 * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Resample(src, 4, 3, 4, 3), src);
}

TEST(Resampler, HalfwayBetweenZeroAnd255TruncatesTo127AndLastColumnRepeats) {
  // 2x1 -> 4x1: fx = 0, 0.5, 1.0 and 1.5; the second tap is clamped at the last column.
  const std::vector<uint8_t> src{0, 10, 255, 255, 20, 0};
  const auto dst = Resample(src, 2, 1, 4, 1);
  // Pixel 1 at fx 0.5 blends (0,10,255) and (255,20,0). 127.5 truncates to 127, then 15, then
  // 127.5 truncates to 127 again. Pixel 2 at fx 1.0 is column 1 exactly.
  const std::vector<uint8_t> expected{0, 10, 255, 127, 15, 127, 255, 20, 0, 255, 20, 0};
  EXPECT_EQ(dst, expected);
}

TEST(Resampler, DownscaleFrom1080pMixesFourNeighboursAndKeepsFlatGrey) {
  const uint32_t sw = 1920, sh = 1080, dw = 1280, dh = 720;
  // A flat 128 image has to come out as 128 everywhere, so the four weights sum to one with no
  // rounding drift.
  std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 3, 128);
  EXPECT_EQ(Resample(src, sw, sh, dw, dh), std::vector<uint8_t>(static_cast<size_t>(dw) * dh * 3, 128));

  // Destination (1, 1) samples at (1.5, 1.5): the mean of source (1,1), (2,1), (1,2) and (2,2).
  auto at = [&](uint32_t x, uint32_t y) -> uint8_t& { return src[(static_cast<size_t>(y) * sw + x) * 3]; };
  at(1, 1) = 0;
  at(2, 1) = 100;
  at(1, 2) = 40;
  at(2, 2) = 200;
  const auto dst = Resample(src, sw, sh, dw, dh);
  EXPECT_EQ(dst[(1 * dw + 1) * 3], 85);  // (0 + 100 + 40 + 200) / 4 = 85
}

TEST(Resampler, UpscaleRepeatsLastSourceColumnAndRow) {
  const uint32_t sw = 640, sh = 360, dw = 1280, dh = 720;
  std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 3, 0);
  for (uint32_t y = 0; y < sh; ++y) src[(static_cast<size_t>(y) * sw + sw - 1) * 3] = 200;
  const auto dst = Resample(src, sw, sh, dw, dh);
  EXPECT_EQ(dst[(static_cast<size_t>(5) * dw + 1279) * 3], 200);  // fx 639.5, both taps column 639
  EXPECT_EQ(dst[(static_cast<size_t>(5) * dw + 1277) * 3], 100);  // fx 638.5, halfway to column 639
  // For the bottom-right pixel, fy 359.5 clamps both rows to 359, just as fx 639.5 clamps both
  // columns to 639.
  EXPECT_EQ(dst[(static_cast<size_t>(719) * dw + 1279) * 3], 200);
}

// Each call throws std::length_error: a 12-byte source claimed as 2x3, a 48-byte destination
// claimed as 4x3, and the same 12 bytes claimed as 0x0.
TEST(Resampler, MismatchedBuffersAreRefused) {
  std::vector<uint8_t> src(2 * 2 * 3), dst(4 * 4 * 3);
  EXPECT_THROW(ResampleBilinear(src, 2, 3, dst, 4, 4), std::length_error);
  EXPECT_THROW(ResampleBilinear(src, 2, 2, dst, 4, 3), std::length_error);
  EXPECT_THROW(ResampleBilinear(src, 0, 0, dst, 4, 4), std::length_error);
}

}  // namespace
