/*
 * Scales a packed RGB24 frame by bilinear interpolation. Each destination pixel maps to the source
 * coordinate (x * srcWidth / dstWidth, y * srcHeight / dstHeight) and blends the four source
 * pixels around it, channel by channel. Output bytes are written in row order through one
 * advancing pointer.
 */
#include "engine/Resampler.h"

#include <stdexcept>

namespace Quorvel::Engine {

void ResampleBilinear(std::span<const uint8_t> src, uint32_t srcWidth, uint32_t srcHeight,
                      std::span<uint8_t> dst, uint32_t dstWidth, uint32_t dstHeight) {
  // A zero size, or a buffer of any other length, throws before a byte is written; the products
  // are taken in size_t.
  if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0 ||
      src.size() != static_cast<size_t>(srcWidth) * srcHeight * 3 ||
      dst.size() != static_cast<size_t>(dstWidth) * dstHeight * 3)
    throw std::length_error("resample buffers do not match their sizes");

  const float wp = static_cast<float>(srcWidth), hp = static_cast<float>(srcHeight);
  const float wq = static_cast<float>(dstWidth), hq = static_cast<float>(dstHeight);
  const size_t srcStride = static_cast<size_t>(srcWidth) * 3;
  uint8_t* out = dst.data();
  for (uint32_t y = 0; y < dstHeight; ++y) {
    // Example: srcHeight 720 and dstHeight 1080 give y 4 the coordinate 2.667, so y0 is 2, y1 is 3
    // and dy is 0.667.
    const float fy = static_cast<float>(y) * hp / hq;
    uint32_t y0 = static_cast<uint32_t>(fy);
    // Guards a product that float rounding pushes up to srcHeight. On the last source row y1
    // equals y0, so the edge row is repeated instead of read past.
    if (y0 >= srcHeight) y0 = srcHeight - 1;
    const uint32_t y1 = y0 + 1 < srcHeight ? y0 + 1 : y0;
    const float dy = fy - static_cast<float>(y0);
    // y0 * srcStride is computed in size_t, so the row offset does not wrap at 32 bits.
    const uint8_t* row0 = src.data() + y0 * srcStride;
    const uint8_t* row1 = src.data() + y1 * srcStride;
    for (uint32_t x = 0; x < dstWidth; ++x) {
      const float fx = static_cast<float>(x) * wp / wq;
      uint32_t x0 = static_cast<uint32_t>(fx);
      if (x0 >= srcWidth) x0 = srcWidth - 1;
      const uint32_t x1 = x0 + 1 < srcWidth ? x0 + 1 : x0;
      const float dx = fx - static_cast<float>(x0);
      for (uint32_t c = 0; c < 3; ++c) {
        // a and b are the left and right neighbours on row y0; cc and d are the same neighbours on
        // row y1.
        const int a = row0[x0 * 3 + c], b = row0[x1 * 3 + c];
        const int cc = row1[x0 * 3 + c], d = row1[x1 * 3 + c];
        const float top = static_cast<float>(b - a) * dx + static_cast<float>(a);
        const float bottom = static_cast<float>(d - cc) * dx + static_cast<float>(cc);
        const float value = (bottom - top) * dy + top;
        // Interpolated bytes stay within 0..255; the clamp only guards the conversion.
        const float bounded = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
        *out++ = static_cast<uint8_t>(static_cast<int>(bounded));
      }
    }
  }
}

}  // namespace Quorvel::Engine
