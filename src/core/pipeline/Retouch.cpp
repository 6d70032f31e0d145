#include "core/pipeline/Retouch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using Imaging::GaussianBlur;
using Imaging::PixelRect;
using Imaging::RgbImage;

namespace {

// Above this base sigma (frames wider than 480 pixels) the full-size base blur is too expensive.
constexpr double kFastBaseSigma = 12;
// A change of the value by less than this many bytes' worth leaves the pixel's byte.
constexpr double kKeepsByte = 0.49;

// row(y) for y in [y0, y1): on the shared pool, or one after another for the references.
template <class F>
void Rows(bool parallel, int64_t y0, int64_t y1, int64_t rowCost, F&& row) {
  if (parallel) {
    Parallel::ForEachRow(static_cast<int32_t>(y0), static_cast<int32_t>(y1), rowCost,
                         [&](int32_t y) { row(static_cast<int64_t>(y)); });
  } else {
    for (int64_t y = y0; y < y1; ++y) row(y);
  }
}

int64_t CheckedCount(size_t size, int32_t width, int32_t height, int32_t channels) {
  if (width < 0 || height < 0 || channels < 0) {
    throw ArgumentError("width, height and channels must not be negative");
  }
  const int64_t count = int64_t{width} * height * channels;
  if (static_cast<int64_t>(size) < count) {
    throw ArgumentError("data must have at least width*height*channels = " + std::to_string(count) +
                        " elements, got " + std::to_string(size));
  }
  return count;
}

// The base blur's values on `rect`, written at their frame places of out; at(i) is element i of the
// frame. Each grid cell and each output element is summed in the one order whatever runs it.
template <class At>
void BaseBlurOn(At at, int64_t W, int64_t H, int64_t C, double sigma, PixelRect rect, double* out,
                bool parallel) {
  const int64_t sw = std::max<int64_t>(1, W / 8), sh = std::max<int64_t>(1, H / 8);
  const auto ch = static_cast<size_t>(C);
  std::vector<double> grid(static_cast<size_t>(sw * sh) * ch, 0.0);
  Rows(parallel, 0, sh, W * 8 * C, [&](int64_t i) {
    const int64_t y0 = i * H / sh, y1 = std::max((i + 1) * H / sh, y0 + 1);
    for (int64_t j = 0; j < sw; ++j) {
      const int64_t x0 = j * W / sw, x1 = std::max((j + 1) * W / sw, x0 + 1);
      double* cell = &grid[static_cast<size_t>(i * sw + j) * ch];
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          const size_t src = static_cast<size_t>(y * W + x) * ch;
          for (size_t c = 0; c < ch; ++c) cell[c] += at(src + c);
        }
      }
      const double inv = 1.0 / static_cast<double>((x1 - x0) * (y1 - y0));
      for (size_t c = 0; c < ch; ++c) cell[c] = cell[c] * inv;
    }
  });

  // Always on the processor: the grid is small and the caller's backend is not asked.
  const auto gsw = static_cast<int32_t>(sw), gsh = static_cast<int32_t>(sh);
  const auto gc = static_cast<int32_t>(C);
  const std::vector<double> g = parallel ? GaussianBlur::Blur(grid, gsw, gsh, gc, sigma * 0.125, nullptr)
                                         : GaussianBlur::BlurReference(grid, gsw, gsh, gc, sigma * 0.125);

  const auto gridAt = [&](int64_t gx, int64_t gy, size_t c) {
    return g[static_cast<size_t>(gy * sw + gx) * ch + c];
  };
  const auto clampTo = [](double i, int64_t n) -> int64_t {
    if (!(i > 0)) return 0;
    return i > static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(i);
  };
  // The columns' taps and fractions once, as every row works them out.
  struct Column {
    int64_t xa, xb;
    double a;
  };
  std::vector<Column> columns(static_cast<size_t>(rect.Width()));
  for (int64_t x = rect.x0; x < rect.x1; ++x) {
    const double gx = (static_cast<double>(x) + 0.5) * static_cast<double>(sw) / static_cast<double>(W) - 0.5;
    const double fx = std::floor(gx);
    columns[static_cast<size_t>(x - rect.x0)] = {clampTo(fx, sw), clampTo(fx + 1, sw), gx - fx};
  }
  Rows(parallel, rect.y0, rect.y1, rect.Width() * C, [&](int64_t y) {
    const double gy = (static_cast<double>(y) + 0.5) * static_cast<double>(sh) / static_cast<double>(H) - 0.5;
    const double fy = std::floor(gy);
    const double b = gy - fy;
    const int64_t ya = clampTo(fy, sh), yb = clampTo(fy + 1, sh);
    for (int64_t x = rect.x0; x < rect.x1; ++x) {
      const Column& col = columns[static_cast<size_t>(x - rect.x0)];
      double* dst = &out[static_cast<size_t>(y * W + x) * ch];
      for (size_t c = 0; c < ch; ++c) {
        dst[c] = BilinearTaps::Mix(gridAt(col.xa, ya, c), gridAt(col.xb, ya, c), gridAt(col.xa, yb, c),
                                   gridAt(col.xb, yb, c), col.a, b);
      }
    }
  });
}

std::vector<double> BaseBlur(std::span<const double> data, int32_t width, int32_t height, int32_t channels,
                             double sigma, bool parallel) {
  const int64_t count = CheckedCount(data.size(), width, height, channels);
  std::vector<double> out(static_cast<size_t>(count));
  if (count == 0) return out;
  BaseBlurOn([&](size_t i) { return data[i]; }, width, height, channels, sigma,
             PixelRect::Frame(width, height), out.data(), parallel);
  return out;
}

// The whole frame, one pixel after another: with a backend, and as the reference without one.
RgbImage WholeFrame(const RgbImage& image, std::span<const float> mask, int32_t n, double k,
                    Backends::IComputeBackend* compute) {
  const int32_t W = image.Width(), H = image.Height();
  const std::span<const uint8_t> px = image.Bytes();
  std::vector<double> f(px.size());
  for (size_t i = 0; i < px.size(); ++i) f[i] = px[i] / 255.0;

  const auto blur = [&](double sigma) {
    return compute ? GaussianBlur::Blur(f, W, H, 3, sigma, compute)
                   : GaussianBlur::BlurReference(f, W, H, 3, sigma);
  };
  const std::vector<double> fine = blur(std::max(W / 500.0, 0.5));
  const double sb = W / 40.0;
  const std::vector<double> base = sb > kFastBaseSigma ? BaseBlur(f, W, H, 3, sb, false) : blur(sb);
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

}  // namespace

double Retouch::SampleMaskUv(std::span<const float> mask, int32_t n, double u, double v) {
  return Morph::SampleMask(mask, n, u, v);
}

std::vector<double> Retouch::BaseBlurFast(std::span<const double> data, int32_t width, int32_t height,
                                          int32_t channels, double sigma) {
  return BaseBlur(data, width, height, channels, sigma, true);
}

std::vector<double> Retouch::BaseBlurFastReference(std::span<const double> data, int32_t width,
                                                   int32_t height, int32_t channels, double sigma) {
  return BaseBlur(data, width, height, channels, sigma, false);
}

RgbImage Retouch::ApplyReference(const RgbImage& image, std::span<const float> mask, int32_t n, double k) {
  if (k <= 0)
    return RgbImage(image.Width(), image.Height(),
                    std::vector<uint8_t>(image.Bytes().begin(), image.Bytes().end()));
  return WholeFrame(image, mask, n, k, nullptr);
}

RgbImage Retouch::Apply(const RgbImage& image, std::span<const float> mask, int32_t n, double k,
                        Backends::IComputeBackend* compute, ScratchPlanes* planes) {
  if (k <= 0)
    return RgbImage(image.Width(), image.Height(),
                    std::vector<uint8_t>(image.Bytes().begin(), image.Bytes().end()));
  const int32_t W = image.Width(), H = image.Height();
  // A mask of 0 scales the band by 0 only for a finite k; odd inputs take the whole-frame path, which
  // also raises its errors.
  if (!std::isfinite(k) || W < 1 || H < 1 || n < 1 ||
      mask.size() < static_cast<size_t>(n) * static_cast<size_t>(n)) {
    return compute ? WholeFrame(image, mask, n, k, compute) : ApplyReference(image, mask, n, k);
  }

  ScratchPlanes local;
  ScratchPlanes& pl = planes ? *planes : local;
  const std::span<const uint8_t> px = image.Bytes();
  const size_t N = px.size();
  // Outside win every tap of the mask sampler is so small that a pixel keeps its byte: f = byte/255 lies
  // within 1e-13 of byte/255 exactly, the band (a difference of two averages of values in [0, 1]) is at
  // most 1 + 1e-12 in size, and with |s| 255 below 0.49 the value stays nearer byte than any other
  // byte (clamping only brings it nearer).
  const PixelRect win = SampledReach(BeyondBounds(mask, n, n, kKeepsByte / (255 * k)), n, n, W, H);
  // byte/255 and what it gives back, looked up rather than divided per element.
  std::array<double, 256> unit{};
  std::array<uint8_t, 256> same{};
  for (size_t b = 0; b < same.size(); ++b) {
    unit[b] = b / 255.0;
    same[b] = CompositeMath::ToByte(255 * CompositeMath::Clamp(unit[b], 0.0, 1.0));
  }

  const double sf = std::max(W / 500.0, 0.5), sb = W / 40.0;
  const bool gridBase = sb > kFastBaseSigma;
  std::span<double> f = pl.Doubles(0, N), fine = pl.Doubles(1, N), base = pl.Doubles(2, N);
  if (!win.Empty()) {
    const std::span<double> scratch = pl.Doubles(3, N);
    const int32_t by = std::max(GaussianBlur::Radius(sf), gridBase ? 0 : GaussianBlur::Radius(sb));
    const PixelRect reach = win.Grown(by, W, H);
    Rows(true, reach.y0, reach.y1, int64_t{reach.Width()} * 3, [&](int64_t y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W);
      for (size_t i = (row + reach.x0) * 3; i < (row + reach.x1) * 3; ++i) f[i] = unit[px[i]];
    });
    // With a backend the blurs run there, on only the window they are read on.
    const auto blurRect = [&](std::span<double> out, double sigma) {
      if (compute) {
        GaussianBlur::BlurRectOn(*compute, f, out, W, H, 3, sigma, win);
      } else {
        GaussianBlur::BlurRect(f, out, scratch, W, H, 3, sigma, win);
      }
    };
    blurRect(fine, sf);
    if (gridBase) {
      BaseBlurOn([&](size_t i) { return unit[px[i]]; }, W, H, 3, sb, win, base.data(), true);
    } else {
      blurRect(base, sb);
    }
  }

  std::vector<BilinearTaps::Axis> maskColumns;
  maskColumns.reserve(static_cast<size_t>(win.Width()));
  for (int32_t x = win.x0; x < win.x1; ++x) maskColumns.emplace_back((x + 0.5) / W * n - 0.5, n);

  std::vector<uint8_t> out(N);
  Rows(true, 0, H, int64_t{W} * 3, [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W) * 3;
    if (y < win.y0 || y >= win.y1) {
      for (size_t i = row; i < row + static_cast<size_t>(W) * 3; ++i) out[i] = same[px[i]];
      return;
    }
    for (size_t i = row; i < row + static_cast<size_t>(win.x0) * 3; ++i) out[i] = same[px[i]];
    const double v = (static_cast<double>(y) + 0.5) / H;
    // Morph::SampleMask's taps and sum, with the column taps worked out once.
    const BilinearTaps::Axis my(v * n - 0.5, n);
    const float* r0 = mask.data() + my.i0 * static_cast<size_t>(n);
    const float* r1 = mask.data() + my.i1 * static_cast<size_t>(n);
    for (int32_t x = win.x0; x < win.x1; ++x) {
      const BilinearTaps::Axis& mx = maskColumns[static_cast<size_t>(x - win.x0)];
      const double s = BilinearTaps::Mix(r0[mx.i0], r0[mx.i1], r1[mx.i0], r1[mx.i1], mx.f, my.f) * k;
      const size_t p = row + static_cast<size_t>(x) * 3;
      for (size_t c = 0; c < 3; ++c) {
        const size_t i = p + c;
        const double value = CompositeMath::Clamp(f[i] - s * (fine[i] - base[i]), 0.0, 1.0);
        out[i] = CompositeMath::ToByte(255 * value);
      }
    }
    for (size_t i = row + static_cast<size_t>(win.x1) * 3; i < row + static_cast<size_t>(W) * 3; ++i) {
      out[i] = same[px[i]];
    }
  });
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
