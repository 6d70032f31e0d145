#include "core/imaging/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Imaging {

namespace {

// Beyond this radius the kernel alone would not fit in memory; it also keeps ceil(3 sigma) inside int32.
constexpr double kMaxRadius = 1 << 24;

std::vector<double> Kernel(double sigma, int32_t r) {
  const int32_t n = 2 * r + 1;
  std::vector<double> k(static_cast<size_t>(n));
  double sum = 0;
  for (int32_t i = -r; i <= r; ++i) {
    k[static_cast<size_t>(i + r)] =
        std::exp(-static_cast<double>(i * static_cast<int64_t>(i)) / ((sigma + sigma) * sigma));
  }
  for (double v : k) sum += v;
  for (double& v : k) v /= sum;
  return k;
}

}  // namespace

std::vector<double> GaussianBlur::Blur(std::span<const double> data, int32_t width, int32_t height,
                                       int32_t channels, double sigma, Backends::IComputeBackend* compute) {
  if (sigma <= 0) return {data.begin(), data.end()};

  if (compute) {
    std::vector<float> floats(data.size());
    for (size_t i = 0; i < data.size(); ++i) floats[i] = static_cast<float>(data[i]);
    const std::vector<float> blurred = compute->GaussianBlur(floats, width, height, channels, sigma);
    return {blurred.begin(), blurred.end()};
  }

  if (!(3 * sigma <= kMaxRadius)) {
    throw ArgumentError("sigma must be a finite value of at most " + std::to_string(kMaxRadius / 3) +
                        ", got " + std::to_string(sigma));
  }
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  const int64_t rowLen = static_cast<int64_t>(width) * channels;
  const int64_t needed = rowLen * height;
  if (static_cast<int64_t>(data.size()) < needed) {
    throw ArgumentError("data must have at least width*height*channels = " + std::to_string(needed) +
                        " elements, got " + std::to_string(data.size()));
  }

  if (needed == 0) return std::vector<double>(data.size(), 0.0);

  const auto r = static_cast<int32_t>(std::ceil(3 * sigma));
  const std::vector<double> k = Kernel(sigma, r);
  const int32_t n = 2 * r + 1;
  const auto ch = static_cast<size_t>(channels);

  // Each element accumulates its taps in kernel order as acc = k[j]*v + acc; the loops below only reorder
  // work across elements, never the sum of one element, so the result equals the plain nested loops.
  std::vector<double> horizontal(data.size(), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(rowLen);
    for (int32_t j = 0; j < n; ++j) {
      const double kj = k[static_cast<size_t>(j)];
      for (int32_t x = 0; x < width; ++x) {
        const int64_t xx = std::clamp<int64_t>(static_cast<int64_t>(x) + j - r, 0, width - 1);
        const double* src = &data[row + static_cast<size_t>(xx) * ch];
        double* dst = &horizontal[row + static_cast<size_t>(x) * ch];
        for (size_t c = 0; c < ch; ++c) dst[c] = kj * src[c] + dst[c];
      }
    }
  }

  std::vector<double> out(data.size(), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    double* dst = &out[static_cast<size_t>(y) * static_cast<size_t>(rowLen)];
    for (int32_t j = 0; j < n; ++j) {
      const double kj = k[static_cast<size_t>(j)];
      const int64_t yy = std::clamp<int64_t>(static_cast<int64_t>(y) + j - r, 0, height - 1);
      const double* src = &horizontal[static_cast<size_t>(yy) * static_cast<size_t>(rowLen)];
      for (int64_t i = 0; i < rowLen; ++i) dst[i] = kj * src[i] + dst[i];
    }
  }
  return out;
}

}  // namespace Quorvel::Core::Imaging
