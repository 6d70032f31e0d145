#include "core/pipeline/PlaneBounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"

namespace Quorvel::Core::Pipeline {

namespace {

// The smallest rectangle holding every row's [first, last] span; rowEnds(y) gives that span, or first < 0
// for a row with nothing in it. Rows run in parallel.
template <class RowEnds>
Imaging::PixelRect RowBounds(int32_t w, int32_t h, int64_t rowCost, RowEnds rowEnds) {
  std::mutex lock;  // guards the bounds below while rows report
  int32_t minX = w, minY = h, maxX = -1, maxY = -1;
  Parallel::ForEachRow(0, h, rowCost, [&](int32_t y) {
    const auto [first, last] = rowEnds(y);
    if (first < 0) return;
    std::lock_guard guard(lock);
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  });
  if (maxX < 0) return {};
  return {minX, minY, maxX + 1, maxY + 1};
}

template <class Pred>
Imaging::PixelRect Bounds(std::span<const float> mask, int32_t w, int32_t h, Pred hit) {
  return RowBounds(w, h, w, [&](int32_t y) {
    const float* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < w; ++x) {
      if (hit(row[x])) {
        if (first < 0) first = x;
        last = x;
      }
    }
    return std::pair{first, last};
  });
}

// The first and one past the last of the frame's positions along one axis whose taps, worked out as the
// samplers work them out, fall in [c0, c1); {0, 0} when none does.
std::pair<int32_t, int32_t> AxisReach(int32_t c0, int32_t c1, int32_t cells, int32_t frame) {
  int32_t first = -1, last = -1;
  const auto in = [&](size_t i) { return i >= static_cast<size_t>(c0) && i < static_cast<size_t>(c1); };
  for (int32_t x = 0; x < frame; ++x) {
    const double u = (x + 0.5) / frame;
    const BilinearTaps::Axis a(u * cells - 0.5, cells);
    if (in(a.i0) || in(a.i1)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  if (first < 0) return {0, 0};
  return {first, last + 1};
}

// The smallest rectangle holding the pixels of `within` (clamped to the frame) where hit() holds; one thread.
template <class Pred>
Imaging::PixelRect BoundsWithin(std::span<const float> mask, int32_t w, int32_t h, Imaging::PixelRect within,
                                Pred hit) {
  within = within.Grown(0, w, h);
  int32_t minX = w, minY = h, maxX = -1, maxY = -1;
  for (int32_t y = within.y0; y < within.y1; ++y) {
    const float* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    int32_t first = within.x0;
    while (first < within.x1 && !hit(row[first])) ++first;
    if (first == within.x1) continue;
    int32_t last = within.x1 - 1;
    while (!hit(row[last])) --last;
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
    minY = std::min(minY, y);
    maxY = y;
  }
  if (maxX < 0) return {};
  return {minX, minY, maxX + 1, maxY + 1};
}

}  // namespace

Imaging::PixelRect NonZeroBoundsWithin(std::span<const float> mask, int32_t w, int32_t h,
                                       Imaging::PixelRect within) {
  return BoundsWithin(mask, w, h, within, [](float v) { return !(v == 0.0f); });
}

Imaging::PixelRect AboveBoundsWithin(std::span<const float> mask, int32_t w, int32_t h, float threshold,
                                     Imaging::PixelRect within) {
  return BoundsWithin(mask, w, h, within, [threshold](float v) { return v > threshold; });
}

Imaging::PixelRect SampledReach(Imaging::PixelRect cells, int32_t gw, int32_t gh, int32_t width,
                                int32_t height) {
  if (cells.Empty() || gw < 1 || gh < 1) return {};
  const auto [x0, x1] = AxisReach(cells.x0, cells.x1, gw, width);
  const auto [y0, y1] = AxisReach(cells.y0, cells.y1, gh, height);
  const Imaging::PixelRect r{x0, y0, x1, y1};
  return r.Empty() ? Imaging::PixelRect{} : r;
}

Imaging::PixelRect EllipseReach(double cx, double cy, double rx, double ry, int32_t width, int32_t height) {
  // [lo, hi) of pixels whose centre may lie within r of c along an axis of n pixels.
  const auto axis = [](double c, double r, int32_t n) -> std::pair<int32_t, int32_t> {
    const double lo = std::floor((c - std::abs(r)) * n) - 2, hi = std::ceil((c + std::abs(r)) * n) + 2;
    const auto clampTo = [n](double i) {
      return static_cast<int32_t>(i < 0 ? 0.0 : (i > n ? static_cast<double>(n) : i));
    };
    return {clampTo(lo), clampTo(hi + 1)};
  };
  const auto [x0, x1] = axis(cx, rx, width);
  const auto [y0, y1] = axis(cy, ry, height);
  const Imaging::PixelRect r{x0, y0, x1, y1};
  return r.Empty() ? Imaging::PixelRect{} : r;
}

Imaging::PixelRect NonZeroBounds(std::span<const float> mask, int32_t w, int32_t h) {
  return RowBounds(w, h, w, [&](int32_t y) {
    const float* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    // Most rows are all zero: test the bits of the whole row first (a value is 0 when every bit but the
    // sign is clear), then look for the ends only in rows that have something.
    uint32_t any = 0;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t bits;
      std::memcpy(&bits, &row[x], sizeof bits);
      any |= bits << 1;
    }
    if (any == 0) return std::pair{-1, -1};
    int32_t first = 0, last = w - 1;
    while (row[first] == 0.0f) ++first;
    while (row[last] == 0.0f) --last;
    return std::pair{first, last};
  });
}

Imaging::PixelRect NonZeroCells(std::span<const double> plane, int32_t w, int32_t h, int32_t channels) {
  return NonZeroCellsIn(plane, w, h, channels, Imaging::PixelRect::Frame(w, h));
}

Imaging::PixelRect NonZeroCellsIn(std::span<const double> plane, int32_t w, int32_t h, int32_t channels,
                                  Imaging::PixelRect within) {
  const auto c = static_cast<size_t>(channels);
  const int32_t x0 = std::max(within.x0, 0), x1 = std::min(within.x1, w);
  const int32_t y0 = std::max(within.y0, 0), y1 = std::min(within.y1, h);
  if (x1 <= x0 || y1 <= y0) return {};
  return RowBounds(w, h, int64_t{x1 - x0} * channels, [&](int32_t y) {
    if (y < y0 || y >= y1) return std::pair{-1, -1};
    const double* row = plane.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * c;
    const auto hit = [&](int32_t x) {
      for (size_t i = 0; i < c; ++i) {
        if (!(row[static_cast<size_t>(x) * c + i] == 0.0)) return true;
      }
      return false;
    };
    int32_t first = x0;
    while (first < x1 && !hit(first)) ++first;
    if (first == x1) return std::pair{-1, -1};
    int32_t last = x1 - 1;
    while (!hit(last)) --last;
    return std::pair{first, last};
  });
}

Imaging::PixelRect SetBitCells(std::span<const double> plane, int32_t w, int32_t h, int32_t channels) {
  const auto c = static_cast<size_t>(channels);
  const size_t rowValues = static_cast<size_t>(w) * c;
  return RowBounds(w, h, int64_t{w} * channels, [&](int32_t y) {
    const double* row = plane.data() + static_cast<size_t>(y) * rowValues;
    // Most rows hold only +0: test the bits of the whole row first.
    uint64_t any = 0;
    for (size_t i = 0; i < rowValues; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &row[i], sizeof bits);
      any |= bits;
    }
    if (any == 0) return std::pair{-1, -1};
    const auto hit = [&](int32_t x) {
      for (size_t i = 0; i < c; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &row[static_cast<size_t>(x) * c + i], sizeof bits);
        if (bits != 0) return true;
      }
      return false;
    };
    int32_t first = 0;
    while (!hit(first)) ++first;
    int32_t last = w - 1;
    while (!hit(last)) --last;
    return std::pair{first, last};
  });
}

Imaging::PixelRect BeyondBounds(std::span<const float> mask, int32_t w, int32_t h, double limit) {
  return Bounds(mask, w, h, [limit](float v) { return !(std::abs(static_cast<double>(v)) <= limit); });
}

Imaging::PixelRect AboveBounds(std::span<const float> mask, int32_t w, int32_t h, float threshold) {
  return Bounds(mask, w, h, [threshold](float v) { return v > threshold; });
}

}  // namespace Quorvel::Core::Pipeline
