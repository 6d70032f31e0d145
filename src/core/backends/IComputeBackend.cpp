/*
 * Default bodies of the two blur helpers the backend interface leaves concrete, both built on the
 * abstract GaussianBlur, plus the argument checks of the window variant. GaussianBlurInto blurs a
 * whole plane and copies the result into the caller's span. GaussianBlurWindow validates through
 * CheckBlurWindow, copies the window from into a compact float plane, blurs that plane alone and
 * writes back only the pixels of to, as doubles. Both reject a blur result whose length differs
 * from what they passed in.
 */
#include "core/backends/IComputeBackend.h"

#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Backends {

using Imaging::PixelRect;

void IComputeBackend::CheckBlurWindow(size_t inSize, size_t outSize, int32_t width, int32_t height,
                                      int32_t channels, PixelRect from, PixelRect to) {
  if (width < 0 || height < 0 || channels < 1) {
    throw ArgumentError("width and height must not be negative and channels must be at least 1");
  }
  // The product is taken in size_t, not int32_t; e.g. 1920 x 1080 x 3 gives 6220800, the least
  // each span must hold, and longer spans are accepted.
  const auto values =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
  if (inSize < values || outSize < values) {
    throw ArgumentError("in and out must hold width*height*channels = " + std::to_string(values) + " values");
  }
  // from must be non-empty and lie within [0, width] x [0, height]; an empty to is accepted
  // wherever its coordinates lie, because nothing is written for it.
  const bool fromInside =
      !from.Empty() && from.x0 >= 0 && from.y0 >= 0 && from.x1 <= width && from.y1 <= height;
  const bool toInside =
      to.Empty() || (to.x0 >= from.x0 && to.y0 >= from.y0 && to.x1 <= from.x1 && to.y1 <= from.y1);
  if (!fromInside || !toInside) {
    throw ArgumentError("the blur window must lie inside the " + std::to_string(width) + "x" +
                        std::to_string(height) + " frame and hold the rectangle written");
  }
}

void IComputeBackend::GaussianBlurInto(std::span<const float> src, std::span<float> dst, int32_t width,
                                       int32_t height, int32_t channels, double sigma) {
  const std::vector<float> blurred = GaussianBlur(src, width, height, channels, sigma);
  // std::copy writes blurred.size() values, so a longer result would run past dst and a shorter
  // one would leave part of it unwritten; either is refused.
  if (blurred.size() != dst.size()) {
    throw InvalidOperationError("the compute backend's blur returned " + std::to_string(blurred.size()) +
                                " values for " + std::to_string(dst.size()));
  }
  std::copy(blurred.begin(), blurred.end(), dst.begin());
}

void IComputeBackend::GaussianBlurWindow(std::span<const double> in, std::span<double> out, int32_t width,
                                         int32_t height, int32_t channels, double sigma, PixelRect from,
                                         PixelRect to) {
  CheckBlurWindow(in.size(), out.size(), width, height, channels, from, to);
  const auto ch = static_cast<size_t>(channels);
  const auto W = static_cast<size_t>(width);
  // Index of the first channel of pixel (x, y) in the full interleaved plane.
  const auto at = [&](int32_t y, int32_t x) {
    return (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * ch;
  };
  // The window is copied row by row into a dense plane, so the blur treats the window's edges as
  // the plane's edges; e.g. from = [10,30) x [5,15) with 3 channels gives rows of 60 floats and
  // 600 floats in all.
  const size_t fromRow = static_cast<size_t>(from.Width()) * ch;
  std::vector<float> floats(fromRow * static_cast<size_t>(from.Height()));
  for (int32_t y = from.y0; y < from.y1; ++y) {
    const double* src = in.data() + at(y, from.x0);
    float* dst = floats.data() + static_cast<size_t>(y - from.y0) * fromRow;
    for (size_t i = 0; i < fromRow; ++i) dst[i] = static_cast<float>(src[i]);
  }
  const std::vector<float> blurred = GaussianBlur(floats, from.Width(), from.Height(), channels, sigma);
  if (blurred.size() != floats.size()) {
    throw InvalidOperationError("the compute backend's blur returned " + std::to_string(blurred.size()) +
                                " values for " + std::to_string(floats.size()));
  }
  // An empty written part may name any rows: none of them is visited.
  if (to.Empty()) return;
  const size_t toRow = static_cast<size_t>(to.Width()) * ch;
  // Offset within a window row where to begins; e.g. to.x0 = 12 with from.x0 = 10 and 3 channels
  // skips 6 floats.
  const size_t skip = static_cast<size_t>(to.x0 - from.x0) * ch;
  for (int32_t y = to.y0; y < to.y1; ++y) {
    const float* src = blurred.data() + static_cast<size_t>(y - from.y0) * fromRow + skip;
    // Written at the pixel's own place in the full plane; values of out outside to are left as
    // they were.
    double* dst = out.data() + at(y, to.x0);
    for (size_t i = 0; i < toRow; ++i) dst[i] = src[i];
  }
}

}  // namespace Quorvel::Core::Backends
