#pragma once
#include <algorithm>
#include <cstdint>

namespace Quorvel::Core::Imaging {

// A rectangle of whole pixels, columns [x0, x1) and rows [y0, y1).
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static PixelRect Frame(int32_t width, int32_t height) { return {0, 0, width, height}; }

  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  int32_t Width() const { return Empty() ? 0 : x1 - x0; }
  int32_t Height() const { return Empty() ? 0 : y1 - y0; }
  bool Contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }

  // Grown by `by` pixels on every side and clamped to a width x height frame; an empty rectangle stays
  // empty.
  PixelRect Grown(int64_t by, int32_t width, int32_t height) const {
    if (Empty()) return {};
    const auto clampTo = [](int64_t v, int32_t hi) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi));
    };
    return {clampTo(x0 - by, width), clampTo(y0 - by, height), clampTo(x1 + by, width),
            clampTo(y1 + by, height)};
  }

  // The smallest rectangle holding both; an empty one adds nothing.
  PixelRect United(const PixelRect& o) const {
    if (o.Empty()) return Empty() ? PixelRect{} : *this;
    if (Empty()) return o;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }

  bool operator==(const PixelRect&) const = default;
};

}  // namespace Quorvel::Core::Imaging
