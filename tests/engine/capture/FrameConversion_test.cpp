/*
 * Tests ConvertRgb32ToRgb24 and DownscaleFrame. The conversion reverses the first three bytes of
 * each 4-byte pixel and drops the fourth, follows positive, negative and padded strides, and
 * refuses a sample too short for the geometry without touching the output. The downscale averages
 * DS x DS blocks rounding down, copies rows at DS 1 while dropping the odd last column and row,
 * and refuses buffers whose sizes do not fit the geometry.
 */
#include "engine/capture/FrameConversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/FakeCameraSystem.h"

namespace {

using namespace Quorvel::Engine;

// Processing sizes are the capture divided by ds with the low bit cleared, so 1281 becomes 1280
// and 3 becomes 2.
CaptureGeometry Geometry(uint32_t w, uint32_t h, int32_t stride, uint32_t ds = 1) {
  return {w, h, stride, ds, (w / ds) & ~1u, (h / ds) & ~1u};
}

TEST(FrameConversion, PixelBytesSwapToRgb) {
  // Bytes 10, 20, 30 come out reversed as 30, 20, 10, and the fourth byte, 40, is dropped.
  const std::vector<uint8_t> src = {10, 20, 30, 40, 1, 2, 3, 4};
  std::vector<uint8_t> dst(6);
  ASSERT_TRUE(ConvertRgb32ToRgb24(src, Geometry(2, 1, 8), dst));
  EXPECT_EQ(dst, (std::vector<uint8_t>{30, 20, 10, 3, 2, 1}));
}

TEST(FrameConversion, StrideDirection) {
  // Positive and negative strides, with and without 8 bytes of row padding; a negative stride
  // stores rows bottom-up.
  for (int32_t stride : {5 * 4 + 8, -(5 * 4 + 8), 5 * 4, -5 * 4}) {
    const auto g = Geometry(5, 3, stride);
    // Whatever the stride, the top-down pixel at (x, y) has red x + y, green y and blue x.
    const auto src = QuorvelTest::MakeRgb32Frame(5, 3, stride);
    std::vector<uint8_t> dst(g.CaptureBytes());
    ASSERT_TRUE(ConvertRgb32ToRgb24(src, g, dst)) << stride;
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 5; ++x) {
        const uint8_t* p = &dst[(y * 5 + x) * 3];
        EXPECT_EQ(p[0], x + y) << stride;
        EXPECT_EQ(p[1], y) << stride;
        EXPECT_EQ(p[2], x) << stride;
      }
    }
  }
}

TEST(FrameConversion, ShortSampleIsRefusedUntouched) {
  const auto g = Geometry(4, 3, 4 * 4 + 4);
  // Every row except the last needs the full stride of 20 bytes; the last needs only 4 * 4 = 16,
  // giving 56.
  EXPECT_EQ(RequiredSampleBytes(g), 20u * 2 + 16);
  const auto full = QuorvelTest::MakeRgb32Frame(4, 3, g.Stride);
  std::vector<uint8_t> dst(g.CaptureBytes(), 0xAB);
  const std::span<const uint8_t> shortSample(full.data(), RequiredSampleBytes(g) - 1);
  EXPECT_FALSE(ConvertRgb32ToRgb24(shortSample, g, dst));
  // A refused sample leaves the output buffer exactly as it was.
  EXPECT_EQ(dst, std::vector<uint8_t>(g.CaptureBytes(), 0xAB));
  // The last row's padding is not needed.
  EXPECT_TRUE(ConvertRgb32ToRgb24(std::span<const uint8_t>(full.data(), RequiredSampleBytes(g)), g, dst));
}

TEST(FrameConversion, BoxDownscaleMeansRoundDown) {
  // DS 2 over a 2x2 block: red 0, 1, 1, 1 gives 0 (3 / 4 rounded down); 255 everywhere gives 255.
  CaptureGeometry g{4, 2, 16, 2, 2, 1};
  std::vector<uint8_t> capture(g.CaptureBytes());
  const uint8_t red[2][4] = {{0, 1, 255, 255}, {1, 1, 255, 255}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      capture[(y * 4 + x) * 3] = red[y][x];
      capture[(y * 4 + x) * 3 + 1] = static_cast<uint8_t>(x * 10 + y);  // green 0,10 / 1,11 -> 5
      capture[(y * 4 + x) * 3 + 2] = 7;
    }
  }
  std::vector<uint8_t> out(g.ProcessingBytes());
  ASSERT_TRUE(DownscaleFrame(capture, g, out));
  // The second block has red 255 four times, giving 255, and green 20, 30, 21, 31, whose sum 102 /
  // 4 = 25.5 rounds down to 25.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 5, 7, 255, 25, 7}));
}

TEST(FrameConversion, DownscaleOneDropsTheOddColumn) {
  // An odd width of 1281 and 3 rows give a 1280x2 processing frame.
  const auto g = Geometry(1281, 3, 1281 * 4);
  ASSERT_EQ(g.ProcessingWidth, 1280u);
  ASSERT_EQ(g.ProcessingHeight, 2u);
  std::vector<uint8_t> capture(g.CaptureBytes());
  for (size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> out(g.ProcessingBytes());
  ASSERT_TRUE(DownscaleFrame(capture, g, out));
  for (size_t y = 0; y < 2; ++y) {
    EXPECT_TRUE(
        std::equal(out.begin() + y * 3840, out.begin() + (y + 1) * 3840, capture.begin() + y * 1281 * 3));
  }
}

TEST(FrameConversion, DownscaleRefusesMismatchedBuffers) {
  // 8x8 with DS 4 gives a 2x2 output.
  const auto g = Geometry(8, 8, 32, 4);
  std::vector<uint8_t> capture(g.CaptureBytes()), out(g.ProcessingBytes());
  EXPECT_TRUE(DownscaleFrame(capture, g, out));
  std::vector<uint8_t> small(g.ProcessingBytes() - 1);
  EXPECT_FALSE(DownscaleFrame(capture, g, small));
  CaptureGeometry tooLarge = g;
  tooLarge.ProcessingWidth = 4;  // 4 * 4 > 8
  std::vector<uint8_t> out2(tooLarge.ProcessingBytes());
  // A processing width that, multiplied by DS, exceeds the capture width is refused.
  EXPECT_FALSE(DownscaleFrame(capture, tooLarge, out2));
}

}  // namespace
