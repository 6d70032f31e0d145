#include "core/pipeline/Retouch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/PlaneBounds.h"
#include "core/pipeline/RetouchRows.h"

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

// The base blur's grid: plain means over sw x sh cells, blurred there with an eighth of sigma. Each cell is
// summed in the one order whatever runs it.
struct BaseGrid {
  int64_t sw = 1, sh = 1;
  std::vector<double> g;

  template <class At>
  BaseGrid(At at, int64_t W, int64_t H, int64_t C, double sigma, bool parallel)
      : sw(std::max<int64_t>(1, W / 8)), sh(std::max<int64_t>(1, H / 8)) {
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
    g = parallel ? GaussianBlur::Blur(grid, gsw, gsh, gc, sigma * 0.125, nullptr)
                 : GaussianBlur::BlurReference(grid, gsw, gsh, gc, sigma * 0.125);
  }
};

int64_t ClampTo(double i, int64_t n) {
  if (!(i > 0)) return 0;
  return i > static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(i);
}

// Where frame column x (or row) reads the grid: its two clamped cells and the fraction between them.
struct GridTaps {
  int64_t a0, a1;
  double f;
  GridTaps(int64_t x, int64_t cells, int64_t frame) {
    const double gx =
        (static_cast<double>(x) + 0.5) * static_cast<double>(cells) / static_cast<double>(frame) - 0.5;
    const double fx = std::floor(gx);
    a0 = ClampTo(fx, cells);
    a1 = ClampTo(fx + 1, cells);
    f = gx - fx;
  }
};

// The base blur's values on `rect`, written at their frame places of out; at(i) is element i of the
// frame. Each output element is summed in the one order whatever runs it.
template <class At>
void BaseBlurOn(At at, int64_t W, int64_t H, int64_t C, double sigma, PixelRect rect, double* out,
                bool parallel) {
  const BaseGrid grid(at, W, H, C, sigma, parallel);
  const int64_t sw = grid.sw, sh = grid.sh;
  const auto ch = static_cast<size_t>(C);
  const auto gridAt = [&](int64_t gx, int64_t gy, size_t c) {
    return grid.g[static_cast<size_t>(gy * sw + gx) * ch + c];
  };
  // The columns' taps and fractions once, as every row works them out.
  std::vector<GridTaps> columns;
  columns.reserve(static_cast<size_t>(rect.Width()));
  for (int64_t x = rect.x0; x < rect.x1; ++x) columns.emplace_back(x, sw, W);
  Rows(parallel, rect.y0, rect.y1, rect.Width() * C, [&](int64_t y) {
    const GridTaps row(y, sh, H);
    for (int64_t x = rect.x0; x < rect.x1; ++x) {
      const GridTaps& col = columns[static_cast<size_t>(x - rect.x0)];
      double* dst = &out[static_cast<size_t>(y * W + x) * ch];
      for (size_t c = 0; c < ch; ++c) {
        dst[c] = BilinearTaps::Mix(gridAt(col.a0, row.a0, c), gridAt(col.a1, row.a0, c),
                                   gridAt(col.a0, row.a1, c), gridAt(col.a1, row.a1, c), col.f, row.f);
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
  // byte (clamping only brings it nearer). Such a pixel's byte is copied: 255 (byte/255) rounds back to it.
  const PixelRect win = SampledReach(BeyondBounds(mask, n, n, kKeepsByte / (255 * k)), n, n, W, H);
  std::vector<uint8_t> out(N);
  const auto rowLen = static_cast<size_t>(W) * 3;
  if (win.Empty()) {
    std::copy(px.begin(), px.end(), out.begin());
    return RgbImage(W, H, std::move(out));
  }
  // byte/255, looked up rather than divided per element.
  std::array<double, 256> unit{};
  for (size_t b = 0; b < unit.size(); ++b) unit[b] = b / 255.0;

  const RetouchRows& kernels = *AvailableRetouchRows().front();
  const double sf = std::max(W / 500.0, 0.5), sb = W / 40.0;
  const bool gridBase = sb > kFastBaseSigma;
  const size_t x0 = static_cast<size_t>(win.x0) * 3, span = static_cast<size_t>(win.Width()) * 3;

  // The fine blur: without a backend its first pass here, on the rows its second pass reads for win, and
  // the second pass in the output rows; with one, whole on win there, and read as a second pass of the one
  // tap 1 (which gives each value back unchanged).
  const int32_t rf = compute ? 0 : GaussianBlur::Radius(sf);
  const std::vector<double> kf = compute ? std::vector<double>{1.0} : GaussianBlur::Weights(sf);
  const std::span<double> fine = pl.Doubles(1, N);
  // Frame values on win grown by the reach of the blurs that read them.
  std::span<double> f;
  const auto fillUnits = [&](const PixelRect& reach) {
    f = pl.Doubles(0, N);
    Rows(true, reach.y0, reach.y1, int64_t{reach.Width()} * 3, [&](int64_t y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W);
      for (size_t i = (row + reach.x0) * 3; i < (row + reach.x1) * 3; ++i) f[i] = unit[px[i]];
    });
  };
  const int32_t baseReach = gridBase ? 0 : GaussianBlur::Radius(sb);
  if (compute) {
    fillUnits(win.Grown(std::max(GaussianBlur::Radius(sf), baseReach), W, H));
    GaussianBlur::BlurRectOn(*compute, f, fine, W, H, 3, sf, win);
  } else {
    if (!gridBase) fillUnits(win.Grown(baseReach, W, H));
    const PixelRect fineRows = win.Grown(rf, W, H);
    Parallel::ParallelFor(fineRows.Height(), std::max<int64_t>(1, (1 << 15) / (int64_t{rf} * 2 * span + 1)),
                          [&](int64_t b, int64_t e) {
                            std::vector<double> scratch(span + static_cast<size_t>(2 * rf) * 3);
                            kernels.horizontal(px.data(), unit.data(), fine.data(), W, 3, kf.data(), rf,
                                               static_cast<int32_t>(fineRows.y0 + b),
                                               static_cast<int32_t>(fineRows.y0 + e), win.x0, win.x1,
                                               scratch.data());
                          });
  }

  // The base: on the coarse grid, kept as each grid row's products with the columns' fractions (the first
  // two factors of each of the bilinear sum's terms), or blurred in full on win.
  std::optional<BaseGrid> grid;
  std::span<double> products, base;
  std::vector<GridTaps> columns;
  if (gridBase) {
    grid.emplace([&](size_t i) { return unit[px[i]]; }, W, H, 3, sb, true);
    const int64_t sw = grid->sw;
    columns.reserve(static_cast<size_t>(win.Width()));
    for (int64_t x = win.x0; x < win.x1; ++x) columns.emplace_back(x, sw, W);
    products = pl.Doubles(2, static_cast<size_t>(grid->sh) * span * 2);
    Rows(true, 0, grid->sh, static_cast<int64_t>(span), [&](int64_t gy) {
      const double* g = grid->g.data() + static_cast<size_t>(gy * sw) * 3;
      double* p = products.data() + static_cast<size_t>(gy) * span * 2;
      double* q = p + span;
      for (size_t i = 0; i < span; ++i) {
        const GridTaps& col = columns[i / 3];
        const size_t c = i % 3;
        p[i] = g[static_cast<size_t>(col.a0) * 3 + c] * (1 - col.f);
        q[i] = g[static_cast<size_t>(col.a1) * 3 + c] * col.f;
      }
    });
  } else {
    base = pl.Doubles(2, N);
    if (compute) {
      GaussianBlur::BlurRectOn(*compute, f, base, W, H, 3, sb, win);
    } else {
      GaussianBlur::BlurRect(f, base, pl.Doubles(3, N), W, H, 3, sb, win);
    }
  }

  std::vector<BilinearTaps::Axis> maskColumns;
  maskColumns.reserve(static_cast<size_t>(win.Width()));
  for (int32_t x = win.x0; x < win.x1; ++x) maskColumns.emplace_back((x + 0.5) / W * n - 0.5, n);

  const auto nf = static_cast<int32_t>(kf.size());
  Parallel::ParallelFor(
      H, std::max<int64_t>(1, (1 << 15) / static_cast<int64_t>(rowLen)), [&](int64_t b, int64_t e) {
        std::vector<double> s(span), baseRow(gridBase ? span : 0);
        std::vector<const double*> taps(static_cast<size_t>(nf));
        for (int64_t y = b; y < e; ++y) {
          const uint8_t* from = px.data() + static_cast<size_t>(y) * rowLen;
          uint8_t* to = out.data() + static_cast<size_t>(y) * rowLen;
          if (y < win.y0 || y >= win.y1) {
            std::copy_n(from, rowLen, to);
            continue;
          }
          std::copy_n(from, x0, to);
          std::copy_n(from + x0 + span, rowLen - x0 - span, to + x0 + span);
          // Morph::SampleMask's taps and sum, with the column taps worked out once.
          const BilinearTaps::Axis my((static_cast<double>(y) + 0.5) / H * n - 0.5, n);
          const float* r0 = mask.data() + my.i0 * static_cast<size_t>(n);
          const float* r1 = mask.data() + my.i1 * static_cast<size_t>(n);
          for (size_t x = 0; x < span / 3; ++x) {
            const BilinearTaps::Axis& mx = maskColumns[x];
            const double sx = BilinearTaps::Mix(r0[mx.i0], r0[mx.i1], r1[mx.i0], r1[mx.i1], mx.f, my.f) * k;
            s[3 * x] = sx;
            s[3 * x + 1] = sx;
            s[3 * x + 2] = sx;
          }
          const double* baseAt;
          if (gridBase) {
            const GridTaps gy(y, grid->sh, H);
            const double* pa = products.data() + static_cast<size_t>(gy.a0) * span * 2;
            const double* pb = products.data() + static_cast<size_t>(gy.a1) * span * 2;
            kernels.gridRow(pa, pa + span, pb, pb + span, gy.f, baseRow.data(), static_cast<int64_t>(span));
            baseAt = baseRow.data();
          } else {
            baseAt = base.data() + static_cast<size_t>(y) * rowLen + x0;
          }
          for (int32_t j = 0; j < nf; ++j) {
            const int64_t yy = std::clamp<int64_t>(y + j - rf, 0, H - 1);
            taps[static_cast<size_t>(j)] = fine.data() + static_cast<size_t>(yy) * rowLen + x0;
          }
          kernels.outputRow(taps.data(), kf.data(), nf, baseAt, s.data(), from + x0, unit.data(), to + x0,
                            static_cast<int64_t>(span));
        }
      });
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
