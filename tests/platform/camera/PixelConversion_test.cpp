#include "platform/camera/PixelConversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace Quorvel::Platform::Camera;

struct Yuv {
  uint8_t y, u, v;
};
struct Bgr {
  int b, g, r;
};

// BT.601 video-range codes of the primaries and their RGB.
const std::pair<Yuv, Bgr> kColours[] = {
    {{16, 128, 128}, {0, 0, 0}},  {{235, 128, 128}, {255, 255, 255}}, {{126, 128, 128}, {128, 128, 128}},
    {{81, 90, 240}, {0, 0, 255}}, {{145, 54, 34}, {0, 255, 0}},       {{41, 240, 110}, {255, 0, 0}},
};

void ExpectPixel(const uint8_t* p, const Bgr& want, int tolerance, const char* what) {
  EXPECT_NEAR(p[0], want.b, tolerance) << what;
  EXPECT_NEAR(p[1], want.g, tolerance) << what;
  EXPECT_NEAR(p[2], want.r, tolerance) << what;
  EXPECT_EQ(p[3], 255) << what;
}

TEST(PixelConversion, YuyvKnownColoursWithPaddedRows) {
  // Each row holds one colour pair: Y0 of the colour, Y1 black, so the Y order is checked too.
  const uint32_t width = 2, height = std::size(kColours), stride = 8;
  std::vector<uint8_t> src(stride * height, 0x55);
  for (uint32_t row = 0; row < height; ++row) {
    const Yuv c = kColours[row].first;
    uint8_t* s = &src[row * stride];
    s[0] = c.y;
    s[1] = c.u;
    s[2] = 16;
    s[3] = c.v;
  }
  std::vector<uint8_t> dst(width * height * 4);
  ASSERT_TRUE(YuyvToBgrx(src, width, height, stride, dst));
  for (uint32_t row = 0; row < height; ++row) {
    ExpectPixel(&dst[row * 8], kColours[row].second, 1, "colour");
  }
  // Y 16 with any chroma is dark; the grey row's second pixel is black.
  ExpectPixel(&dst[2 * 8 + 4], {0, 0, 0}, 0, "black");
  // A buffer one byte short of the last row's pixels is refused.
  EXPECT_FALSE(YuyvToBgrx(std::span(src).first(stride * (height - 1) + 3), width, height, stride, dst));
  EXPECT_TRUE(YuyvToBgrx(std::span(src).first(stride * (height - 1) + 4), width, height, stride, dst));
  EXPECT_FALSE(YuyvToBgrx(src, width, height, 3, dst));  // stride shorter than a row
}

TEST(PixelConversion, Nv12SharesChromaOverTwoByTwo) {
  // 4x4 image: four 2x2 blocks of red, green, blue, white.
  const uint32_t w = 4, h = 4;
  const Yuv blocks[4] = {kColours[3].first, kColours[4].first, kColours[5].first, kColours[1].first};
  const Bgr want[4] = {kColours[3].second, kColours[4].second, kColours[5].second, kColours[1].second};
  std::vector<uint8_t> src(w * h + w * h / 2);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) src[y * w + x] = blocks[(y / 2) * 2 + x / 2].y;
  }
  for (uint32_t by = 0; by < 2; ++by) {
    for (uint32_t bx = 0; bx < 2; ++bx) {
      src[w * h + by * w + bx * 2] = blocks[by * 2 + bx].u;
      src[w * h + by * w + bx * 2 + 1] = blocks[by * 2 + bx].v;
    }
  }
  std::vector<uint8_t> dst(w * h * 4);
  ASSERT_TRUE(Nv12ToBgrx(src, w, h, w, dst));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x)
      ExpectPixel(&dst[(y * w + x) * 4], want[(y / 2) * 2 + x / 2], 1, "block");
  }
  src.pop_back();
  EXPECT_FALSE(Nv12ToBgrx(src, w, h, w, dst));
  std::vector<uint8_t> wrongDst(w * h * 4 - 1);
  src.push_back(0);
  EXPECT_FALSE(Nv12ToBgrx(src, w, h, w, wrongDst));
}

// A JPEG of solid 16x16 blocks, so that chroma subsampling does not blur the colours.
std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t{info.next_scanline} * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return jpeg;
}

TEST(PixelConversion, MjpegDecodesKnownColours) {
  const uint32_t w = 48, h = 16;
  const Bgr blocks[3] = {{0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
  std::vector<uint8_t> rgb(w * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Bgr c = blocks[x / 16];
      rgb[(y * w + x) * 3] = static_cast<uint8_t>(c.r);
      rgb[(y * w + x) * 3 + 1] = static_cast<uint8_t>(c.g);
      rgb[(y * w + x) * 3 + 2] = static_cast<uint8_t>(c.b);
    }
  }
  const auto jpeg = EncodeJpeg(w, h, rgb);
  std::vector<uint8_t> dst(w * h * 4);
  ASSERT_TRUE(MjpegToBgrx(jpeg, w, h, dst));
  for (uint32_t b = 0; b < 3; ++b) ExpectPixel(&dst[(8 * w + b * 16 + 8) * 4], blocks[b], 4, "block centre");

  // Another size, damaged data and nothing at all are refused without a crash.
  std::vector<uint8_t> other(32 * 16 * 4);
  EXPECT_FALSE(MjpegToBgrx(jpeg, 32, 16, other));
  std::vector<uint8_t> garbage(500, 0x42);
  EXPECT_FALSE(MjpegToBgrx(garbage, w, h, dst));
  EXPECT_FALSE(MjpegToBgrx({}, w, h, dst));
  EXPECT_FALSE(MjpegToBgrx(std::span(jpeg).first(20), w, h, dst));
}

}  // namespace
