/*
 * Pixel work of the capture thread. RequiredSampleBytes sets the least sample size that
 * ConvertRgb32ToRgb24 may read, and ConvertRgb32ToRgb24 writes the capture frame that
 * DownscaleFrame then reduces to the processing frame. Both refuse mismatched buffers before
 * touching any memory.
 */
#include "engine/capture/FrameConversion.h"

#include <cstring>

namespace Quorvel::Engine {
namespace {

size_t AbsStride(int32_t stride) {
  // Negated in 64 bits so that INT32_MIN has a representable magnitude.
  return static_cast<size_t>(stride < 0 ? -static_cast<int64_t>(stride) : stride);
}

}  // namespace

size_t RequiredSampleBytes(const CaptureGeometry& g) {
  if (g.CaptureWidth == 0 || g.CaptureHeight == 0) return 0;
  // Only the last row is held to width * 4, since the stride may include padding; 1280x720 at
  // stride 5120 needs 5120 * 719 + 5120 bytes.
  return AbsStride(g.Stride) * (g.CaptureHeight - 1) + size_t{g.CaptureWidth} * 4;
}

bool ConvertRgb32ToRgb24(std::span<const uint8_t> src, const CaptureGeometry& g, std::span<uint8_t> dst) {
  if (dst.size() != g.CaptureBytes() || src.size() < RequiredSampleBytes(g)) return false;
  const size_t stride = AbsStride(g.Stride);
  const size_t width = g.CaptureWidth;
  for (size_t i = 0; i < g.CaptureHeight; ++i) {
    // For a bottom-up image, output row 0 comes from the last source row.
    const size_t srcRow = g.Stride < 0 ? g.CaptureHeight - 1 - i : i;
    const uint8_t* s = src.data() + stride * srcRow;
    uint8_t* d = dst.data() + width * 3 * i;
    for (size_t j = 0; j < width; ++j) {
      // Source byte 2 is red and byte 0 is blue, so B, G, R becomes R, G, B and X is dropped.
      d[3 * j] = s[4 * j + 2];
      d[3 * j + 1] = s[4 * j + 1];
      d[3 * j + 2] = s[4 * j];
    }
  }
  return true;
}

bool DownscaleFrame(std::span<const uint8_t> capture, const CaptureGeometry& g,
                    std::span<uint8_t> processing) {
  const uint32_t ds = g.Downscale;
  if (ds == 0 || capture.size() != g.CaptureBytes() || processing.size() != g.ProcessingBytes() ||
      size_t{g.ProcessingWidth} * ds > g.CaptureWidth || size_t{g.ProcessingHeight} * ds > g.CaptureHeight) {
    return false;
  }
  const size_t captureRow = size_t{g.CaptureWidth} * 3;
  const size_t outRow = size_t{g.ProcessingWidth} * 3;
  // With DS 1 the processing size can still be one column or row smaller after rounding to even,
  // so rows are copied at the processing width.
  if (ds == 1) {
    for (size_t y = 0; y < g.ProcessingHeight; ++y) {
      std::memcpy(processing.data() + y * outRow, capture.data() + y * captureRow, outRow);
    }
    return true;
  }
  // At DS 4 a channel sum is at most 16 * 255, well within 32 bits.
  const uint32_t count = ds * ds;
  for (size_t y = 0; y < g.ProcessingHeight; ++y) {
    uint8_t* out = processing.data() + y * outRow;
    for (size_t x = 0; x < g.ProcessingWidth; ++x) {
      uint32_t sum[3] = {0, 0, 0};
      for (size_t by = 0; by < ds; ++by) {
        const uint8_t* p = capture.data() + (y * ds + by) * captureRow + x * ds * 3;
        for (size_t bx = 0; bx < ds; ++bx) {
          sum[0] += p[3 * bx];
          sum[1] += p[3 * bx + 1];
          sum[2] += p[3 * bx + 2];
        }
      }
      // Integer division rounds down: a 2x2 block of 10, 11, 12 and 13 gives 11.
      out[3 * x] = static_cast<uint8_t>(sum[0] / count);
      out[3 * x + 1] = static_cast<uint8_t>(sum[1] / count);
      out[3 * x + 2] = static_cast<uint8_t>(sum[2] / count);
    }
  }
  return true;
}

}  // namespace Quorvel::Engine
