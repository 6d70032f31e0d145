#include "core/pipeline/PlaneBounds.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Pipeline {

namespace {

template <class Pred>
Imaging::PixelRect Bounds(std::span<const float> mask, int32_t w, int32_t h, Pred hit) {
  std::mutex lock;  // guards the bounds below while rows report
  int32_t minX = w, minY = h, maxX = -1, maxY = -1;
  Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const float* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < w; ++x) {
      if (hit(row[x])) {
        if (first < 0) first = x;
        last = x;
      }
    }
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

}  // namespace

Imaging::PixelRect NonZeroBounds(std::span<const float> mask, int32_t w, int32_t h) {
  std::mutex lock;  // guards the bounds below while rows report
  int32_t minX = w, minY = h, maxX = -1, maxY = -1;
  Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const float* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    // Most rows are all zero: test the bits of the whole row first (a value is 0 when every bit but the
    // sign is clear), then look for the ends only in rows that have something.
    uint32_t any = 0;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t bits;
      std::memcpy(&bits, &row[x], sizeof bits);
      any |= bits << 1;
    }
    if (any == 0) return;
    int32_t first = 0, last = w - 1;
    while (row[first] == 0.0f) ++first;
    while (row[last] == 0.0f) --last;
    std::lock_guard guard(lock);
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  });
  if (maxX < 0) return {};
  return {minX, minY, maxX + 1, maxY + 1};
}

Imaging::PixelRect AboveBounds(std::span<const float> mask, int32_t w, int32_t h, float threshold) {
  return Bounds(mask, w, h, [threshold](float v) { return v > threshold; });
}

}  // namespace Quorvel::Core::Pipeline
