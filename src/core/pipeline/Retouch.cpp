#include "core/pipeline/Retouch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/imaging/PixelPool.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/PlaneBounds.h"
#include "core/pipeline/RetouchRows.h"

namespace Quorvel::Core::Pipeline {

using Imaging::CopyBytes;
using Imaging::GaussianBlur;
using Imaging::PixelPool;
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
    // Cell column j covers [edges[j], max(edges[j + 1], edges[j] + 1)).
    std::vector<int64_t> edges(static_cast<size_t>(sw) + 1);
    for (int64_t j = 0; j <= sw; ++j) edges[static_cast<size_t>(j)] = j * W / sw;
    Rows(parallel, 0, sh, W * 8 * C, [&](int64_t i) {
      const int64_t y0 = i * H / sh, y1 = std::max((i + 1) * H / sh, y0 + 1);
      double* cells = &grid[static_cast<size_t>(i * sw) * ch];
      if (parallel) {
        // Row after row across all the cells: each cell still sums its rows in order and each row in
        // column order, but neighbouring cells' sums run side by side rather than one after another.
        for (int64_t y = y0; y < y1; ++y) {
          for (int64_t j = 0; j < sw; ++j) {
            const int64_t x0 = edges[static_cast<size_t>(j)];
            const int64_t x1 = std::max(edges[static_cast<size_t>(j) + 1], x0 + 1);
            double* cell = cells + static_cast<size_t>(j) * ch;
            if (ch == 3) {
              // The three sums in registers rather than in memory between additions.
              double s0 = cell[0], s1 = cell[1], s2 = cell[2];
              for (int64_t x = x0; x < x1; ++x) {
                const size_t src = static_cast<size_t>(y * W + x) * 3;
                s0 += at(src);
                s1 += at(src + 1);
                s2 += at(src + 2);
              }
              cell[0] = s0;
              cell[1] = s1;
              cell[2] = s2;
              continue;
            }
            for (int64_t x = x0; x < x1; ++x) {
              const size_t src = static_cast<size_t>(y * W + x) * ch;
              for (size_t c = 0; c < ch; ++c) cell[c] += at(src + c);
            }
          }
        }
      } else {
        for (int64_t j = 0; j < sw; ++j) {
          const int64_t x0 = j * W / sw, x1 = std::max((j + 1) * W / sw, x0 + 1);
          double* cell = cells + static_cast<size_t>(j) * ch;
          for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
              const size_t src = static_cast<size_t>(y * W + x) * ch;
              for (size_t c = 0; c < ch; ++c) cell[c] += at(src + c);
            }
          }
        }
      }
      for (int64_t j = 0; j < sw; ++j) {
        const int64_t x0 = j * W / sw, x1 = std::max((j + 1) * W / sw, x0 + 1);
        double* cell = cells + static_cast<size_t>(j) * ch;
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

// Every bilinear sum here, t00(1 - a)(1 - b) + t10 a(1 - b) + t01(1 - a)b + t11 a b, is taken as each
// row's products with the columns' fractions (the first two factors of its terms), which a worker keeps
// for the two rows it last used: they change only every few output rows.
struct RowProducts {
  struct Slot {
    int64_t row = -1;
    uint64_t used = 0;
    std::vector<double> p, q;
  };
  // Four slots: the two output rows worked on together read at most four source rows, and a row in use
  // for them is never overwritten while they are.
  std::array<Slot, 4> slots;
  uint64_t now = 1;
  // The rows fetched from here on belong to the next output rows.
  void NextRows() { ++now; }
  template <class Fill>
  std::pair<const double*, const double*> Of(int64_t r, size_t count, Fill fill) {
    Slot* slot = &slots[0];
    for (Slot& s : slots) {
      if (s.row == r) {
        s.used = now;
        return {s.p.data(), s.q.data()};
      }
      if (s.used < slot->used) slot = &s;
    }
    slot->p.resize(count);
    slot->q.resize(count);
    fill(r, slot->p.data(), slot->q.data());
    slot->row = r;
    slot->used = now;
    return {slot->p.data(), slot->q.data()};
  }
};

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
  return ApplyWith(ChosenRetouchRows(), image, mask, n, k, compute, planes);
}

RgbImage Retouch::ApplyWith(const RetouchRows& kernels, const RgbImage& image, std::span<const float> mask,
                            int32_t n, double k, Backends::IComputeBackend* compute, ScratchPlanes* planes) {
  if (k <= 0) return RgbImage(image.Width(), image.Height(), PixelPool::CopyOf(image.Bytes()));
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
  // Every byte of out is written below: rows outside win are copied, rows inside it copied or computed.
  const auto outArray = PixelPool::Take(N);
  std::vector<uint8_t>& out = *outArray;
  const auto rowLen = static_cast<size_t>(W) * 3;
  if (win.Empty()) {
    CopyBytes(px.data(), N, out.data());
    return RgbImage(W, H, outArray);
  }
  // byte/255, looked up rather than divided per element.
  std::array<double, 256> unit{};
  for (size_t b = 0; b < unit.size(); ++b) unit[b] = b / 255.0;

  const double sf = std::max(W / 500.0, 0.5), sb = W / 40.0;
  const bool gridBase = sb > kFastBaseSigma;
  const size_t x0 = static_cast<size_t>(win.x0) * 3, span = static_cast<size_t>(win.Width()) * 3;
  const auto pixels = static_cast<size_t>(win.Width());

  // Frame values on win grown by the reach of the base blur, when it takes them from a plane.
  const int32_t baseReach = gridBase ? 0 : GaussianBlur::Radius(sb);
  std::span<double> f;
  if (!gridBase) {
    const PixelRect reach = win.Grown(baseReach, W, H);
    f = pl.Doubles(0, N);
    Rows(true, reach.y0, reach.y1, int64_t{reach.Width()} * 3, [&](int64_t y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W);
      for (size_t i = (row + reach.x0) * 3; i < (row + reach.x1) * 3; ++i) f[i] = unit[px[i]];
    });
  }
  // With a backend the fine blur runs there, as GaussianBlur::BlurRectOn runs it: on win grown by its reach,
  // from the values as floats, taken here straight from the bytes; its result is read in the output rows as
  // a second pass of the one tap 1 (which gives each value back unchanged). Without one, each worker runs
  // the first pass on the rows its output rows read, kept in a ring of 2r + 2 rows, and the second pass in
  // the output rows.
  const int32_t rf = compute ? 0 : GaussianBlur::Radius(sf);
  const std::vector<double> kf = compute ? std::vector<double>{1.0} : GaussianBlur::Weights(sf);
  const auto nf = static_cast<int32_t>(kf.size());
  const PixelRect fineSrc = win.Grown(GaussianBlur::Radius(sf), W, H);
  const size_t fineRow = static_cast<size_t>(fineSrc.Width()) * 3;
  std::span<const float> fine;
  if (compute) {
    std::array<float, 256> unitF{};
    for (size_t b = 0; b < unitF.size(); ++b) unitF[b] = static_cast<float>(unit[b]);
    const std::span<float> floats = pl.Floats(0, fineRow * static_cast<size_t>(fineSrc.Height()));
    Rows(true, fineSrc.y0, fineSrc.y1, static_cast<int64_t>(fineRow), [&](int64_t y) {
      const uint8_t* from = px.data() + static_cast<size_t>(y) * rowLen + static_cast<size_t>(fineSrc.x0) * 3;
      float* to = floats.data() + static_cast<size_t>(y - fineSrc.y0) * fineRow;
      for (size_t i = 0; i < fineRow; ++i) to[i] = unitF[from[i]];
    });
    const std::span<float> blurred = pl.Floats(1, floats.size());
    compute->GaussianBlurInto(floats, blurred, fineSrc.Width(), fineSrc.Height(), 3, sf);
    fine = blurred;
  }
  // The base on the coarse grid, or blurred in full on win.
  std::optional<BaseGrid> grid;
  std::span<double> base;
  std::vector<GridTaps> columns;
  if (gridBase) {
    grid.emplace([&](size_t i) { return unit[px[i]]; }, W, H, 3, sb, true);
    columns.reserve(pixels);
    for (int64_t x = win.x0; x < win.x1; ++x) columns.emplace_back(x, grid->sw, W);
  } else {
    base = pl.Doubles(2, N);
    if (compute) {
      GaussianBlur::BlurRectOn(*compute, f, base, W, H, 3, sb, win);
    } else {
      GaussianBlur::BlurRect(f, base, pl.Doubles(3, N), W, H, 3, sb, win);
    }
  }
  std::vector<BilinearTaps::Axis> maskColumns;
  maskColumns.reserve(pixels);
  for (int32_t x = win.x0; x < win.x1; ++x) maskColumns.emplace_back((x + 0.5) / W * n - 0.5, n);

  // The mask's products for every channel of each pixel, as the base's are.
  const auto maskProducts = [&](int64_t r, double* p, double* q) {
    const float* m = mask.data() + static_cast<size_t>(r) * static_cast<size_t>(n);
    for (size_t x = 0; x < pixels; ++x) {
      const BilinearTaps::Axis& mx = maskColumns[x];
      const double pm = static_cast<double>(m[mx.i0]) * (1 - mx.f), qm = static_cast<double>(m[mx.i1]) * mx.f;
      for (size_t c = 0; c < 3; ++c) {
        p[3 * x + c] = pm;
        q[3 * x + c] = qm;
      }
    }
  };
  const auto gridProducts = [&](int64_t r, double* p, double* q) {
    const double* g = grid->g.data() + static_cast<size_t>(r * grid->sw) * 3;
    for (size_t x = 0; x < pixels; ++x) {
      const GridTaps& col = columns[x];
      const double na = 1 - col.f;
      for (size_t c = 0; c < 3; ++c) {
        p[3 * x + c] = g[static_cast<size_t>(col.a0) * 3 + c] * na;
        q[3 * x + c] = g[static_cast<size_t>(col.a1) * 3 + c] * col.f;
      }
    }
  };

  // Rows outside win keep their bytes.
  const auto copyRows = [&](int64_t y0, int64_t y1) {
    if (y1 > y0) CopyBytes(px.data() + y0 * rowLen, (y1 - y0) * rowLen, out.data() + y0 * rowLen);
  };
  copyRows(0, win.y0);
  copyRows(win.y1, H);
  // The first-pass rows that two neighbouring output rows read.
  const size_t ring = static_cast<size_t>(2 * rf + 2);
  // Two chunks per thread: each works out the first 2r rows of its ring again, so chunks long against the
  // ring, and a few to even out busy threads.
  const int64_t threads = Parallel::WorkerPool::Shared()->Threads();
  const int64_t grain = std::max<int64_t>(int64_t{4} * rf, (win.Height() + 2 * threads - 1) / (2 * threads));
  Parallel::ParallelFor(win.Height(), grain, [&](int64_t b, int64_t e) {
    // Ring rows start on 64-byte boundaries, so the second pass's vector reads each stay in cache lines.
    const size_t stride = (span + 7) / 8 * 8;
    std::vector<double> acrossStore(compute ? 0 : ring * stride + 8), scratch(compute ? 0 : span + ring * 3);
    double* across = acrossStore.data();
    if (!compute) {
      const auto misalign = reinterpret_cast<uintptr_t>(across) % 64;
      if (misalign != 0) across += (64 - misalign) / sizeof(double);
    }
    std::array<std::vector<double>, 2> fineDoubles;
    std::array<std::vector<const double*>, 2> taps;
    std::array<RetouchOutputRow, 2> rows;
    for (size_t r = 0; r < 2; ++r) {
      fineDoubles[r].resize(compute ? span : 0);
      taps[r].resize(static_cast<size_t>(nf));
      rows[r].taps = taps[r].data();
      rows[r].k = kf.data();
      rows[r].n = nf;
      rows[r].strength = k;
      rows[r].unit = unit.data();
      rows[r].count = static_cast<int64_t>(span);
    }
    RowProducts maskRows, gridRows;
    int64_t nextAcross = std::max<int64_t>(0, win.y0 + b - rf);  // the next first-pass row to work out
    // Everything output row y reads, in rows[r].
    const auto prepare = [&](int64_t y, size_t r) {
      RetouchOutputRow& row = rows[r];
      const uint8_t* from = px.data() + static_cast<size_t>(y) * rowLen;
      uint8_t* to = out.data() + static_cast<size_t>(y) * rowLen;
      std::copy_n(from, x0, to);
      std::copy_n(from + x0 + span, rowLen - x0 - span, to + x0 + span);
      // s = Morph::SampleMask(mask, n, (x + 0.5)/W, (y + 0.5)/H) k.
      const BilinearTaps::Axis my((static_cast<double>(y) + 0.5) / H * n - 0.5, n);
      std::tie(row.mask.p0, row.mask.q0) = maskRows.Of(static_cast<int64_t>(my.i0), span, maskProducts);
      std::tie(row.mask.p1, row.mask.q1) = maskRows.Of(static_cast<int64_t>(my.i1), span, maskProducts);
      row.mask.b = my.f;
      if (gridBase) {
        const GridTaps gy(y, grid->sh, H);
        std::tie(row.base.p0, row.base.q0) = gridRows.Of(gy.a0, span, gridProducts);
        std::tie(row.base.p1, row.base.q1) = gridRows.Of(gy.a1, span, gridProducts);
        row.base.b = gy.f;
      } else {
        row.baseRow = base.data() + static_cast<size_t>(y) * rowLen + x0;
      }
      if (compute) {
        const float* blurred = fine.data() + static_cast<size_t>(y - fineSrc.y0) * fineRow +
                               static_cast<size_t>(win.x0 - fineSrc.x0) * 3;
        std::copy_n(blurred, span, fineDoubles[r].begin());
        taps[r][0] = fineDoubles[r].data();
      } else {
        for (const int64_t last = std::min<int64_t>(y + rf, H - 1); nextAcross <= last; ++nextAcross) {
          kernels.horizontal(px.data() + static_cast<size_t>(nextAcross) * rowLen, unit.data(),
                             across + static_cast<size_t>(nextAcross) % ring * stride, W, 3, kf.data(), rf,
                             win.x0, win.x1, scratch.data());
        }
        for (int32_t j = 0; j < nf; ++j) {
          const int64_t yy = std::clamp<int64_t>(y + j - rf, 0, H - 1);
          taps[r][static_cast<size_t>(j)] = across + static_cast<size_t>(yy) % ring * stride;
        }
      }
      row.px = from + x0;
      row.out = to + x0;
    };
    for (int64_t y = win.y0 + b; y < win.y0 + e; y += 2) {
      maskRows.NextRows();
      gridRows.NextRows();
      prepare(y, 0);
      if (y + 1 < win.y0 + e) {
        prepare(y + 1, 1);
        kernels.outputRowPair(rows[0], rows[1]);
      } else {
        kernels.outputRow(rows[0]);
      }
    }
  });
  return RgbImage(W, H, outArray);
}

}  // namespace Quorvel::Core::Pipeline
