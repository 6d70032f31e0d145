#include "core/pipeline/Retouch.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"

namespace Quorvel::Core::Pipeline {

using Imaging::GaussianBlur;
using Imaging::RgbImage;

namespace {

// Above this base sigma (frames wider than 480 pixels) the full-size base blur is too expensive.
constexpr double kFastBaseSigma = 12;

}  // namespace

double Retouch::SampleMaskUv(std::span<const float> mask, int32_t n, double u, double v) {
  return Morph::SampleMask(mask, n, u, v);
}

std::vector<double> Retouch::BaseBlurFast(std::span<const double> data, int32_t width, int32_t height,
                                          int32_t channels, double sigma) {
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  const int64_t W = width, H = height, C = channels;
  const int64_t count = W * H * C;
  if (static_cast<int64_t>(data.size()) < count) {
    throw ArgumentError("data must have at least width*height*channels = " + std::to_string(count) +
                        " elements, got " + std::to_string(data.size()));
  }
  if (count == 0) return std::vector<double>(static_cast<size_t>(count), 0.0);

  const int64_t sw = std::max<int64_t>(1, W / 8), sh = std::max<int64_t>(1, H / 8);
  const auto ch = static_cast<size_t>(C);
  std::vector<double> grid(static_cast<size_t>(sw * sh) * ch, 0.0);
  for (int64_t i = 0; i < sh; ++i) {
    const int64_t y0 = i * H / sh, y1 = std::max((i + 1) * H / sh, y0 + 1);
    for (int64_t j = 0; j < sw; ++j) {
      const int64_t x0 = j * W / sw, x1 = std::max((j + 1) * W / sw, x0 + 1);
      double* cell = &grid[static_cast<size_t>(i * sw + j) * ch];
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          const double* src = &data[static_cast<size_t>(y * W + x) * ch];
          for (size_t c = 0; c < ch; ++c) cell[c] += src[c];
        }
      }
      const double inv = 1.0 / static_cast<double>((x1 - x0) * (y1 - y0));
      for (size_t c = 0; c < ch; ++c) cell[c] = cell[c] * inv;
    }
  }

  // Always on the processor: the grid is small and the caller's backend is not asked.
  const std::vector<double> g = GaussianBlur::Blur(grid, static_cast<int32_t>(sw), static_cast<int32_t>(sh),
                                                   channels, sigma * 0.125, nullptr);

  std::vector<double> out(static_cast<size_t>(count));
  const auto gridAt = [&](int64_t gx, int64_t gy, size_t c) {
    return g[static_cast<size_t>(gy * sw + gx) * ch + c];
  };
  const auto clampTo = [](double i, int64_t n) -> int64_t {
    if (!(i > 0)) return 0;
    return i > static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(i);
  };
  for (int64_t y = 0; y < H; ++y) {
    const double gy = (static_cast<double>(y) + 0.5) * static_cast<double>(sh) / static_cast<double>(H) - 0.5;
    const double fy = std::floor(gy);
    const double b = gy - fy;
    const int64_t ya = clampTo(fy, sh), yb = clampTo(fy + 1, sh);
    for (int64_t x = 0; x < W; ++x) {
      const double gx =
          (static_cast<double>(x) + 0.5) * static_cast<double>(sw) / static_cast<double>(W) - 0.5;
      const double fx = std::floor(gx);
      const double a = gx - fx;
      const int64_t xa = clampTo(fx, sw), xb = clampTo(fx + 1, sw);
      double* dst = &out[static_cast<size_t>(y * W + x) * ch];
      for (size_t c = 0; c < ch; ++c) {
        dst[c] = BilinearTaps::Mix(gridAt(xa, ya, c), gridAt(xb, ya, c), gridAt(xa, yb, c), gridAt(xb, yb, c),
                                   a, b);
      }
    }
  }
  return out;
}

RgbImage Retouch::Apply(const RgbImage& image, std::span<const float> mask, int32_t n, double k,
                        Backends::IComputeBackend* compute) {
  if (k <= 0)
    return RgbImage(image.Width(), image.Height(),
                    std::vector<uint8_t>(image.Bytes().begin(), image.Bytes().end()));

  const int32_t W = image.Width(), H = image.Height();
  const std::span<const uint8_t> px = image.Bytes();
  std::vector<double> f(px.size());
  for (size_t i = 0; i < px.size(); ++i) f[i] = px[i] / 255.0;

  const std::vector<double> fine = GaussianBlur::Blur(f, W, H, 3, std::max(W / 500.0, 0.5), compute);
  const double sb = W / 40.0;
  const std::vector<double> base =
      sb > kFastBaseSigma ? BaseBlurFast(f, W, H, 3, sb) : GaussianBlur::Blur(f, W, H, 3, sb, compute);
  CompositeMath::Require(fine.size(), f.size(), "fine blur");
  CompositeMath::Require(base.size(), f.size(), "base blur");

  std::vector<uint8_t> out(px.size());
  for (int32_t y = 0; y < H; ++y) {
    const double v = (y + 0.5) / H;
    for (int32_t x = 0; x < W; ++x) {
      const double s = Morph::SampleMask(mask, n, (x + 0.5) / W, v) * k;
      const size_t p = (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 3;
      for (size_t c = 0; c < 3; ++c) {
        const size_t i = p + c;
        const double value = CompositeMath::Clamp(f[i] - s * (fine[i] - base[i]), 0.0, 1.0);
        out[i] = CompositeMath::ToByte(255 * value);
      }
    }
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
