#include "core/pipeline/PlaneBounds.h"

#include <algorithm>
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
  return Bounds(mask, w, h, [](float v) { return !(v == 0.0f); });
}

Imaging::PixelRect AboveBounds(std::span<const float> mask, int32_t w, int32_t h, float threshold) {
  return Bounds(mask, w, h, [threshold](float v) { return v > threshold; });
}

}  // namespace Quorvel::Core::Pipeline
