#pragma once
// Small pixel helpers shared by the compositing and finishing code.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/ByteRounding.h"
#include "core/imaging/PixelPool.h"

namespace Quorvel::Core::Pipeline::CompositeMath {

// Round half to even, then clamp to 0..255; NaN gives 0 and never reaches an integer conversion.
inline uint8_t ToByte(double v) {
  return Imaging::RoundToByte(v);
}

// (r * 0.299 + g * 0.587) + b * 0.114, in double.
inline double Luma(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

// Clamp that never asserts on its bounds; NaN passes through.
inline double Clamp(double v, double lo, double hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Clamp in which NaN counts as the lower bound.
inline double ClampOrLow(double v, double lo, double hi) {
  return std::isnan(v) ? lo : Clamp(v, lo, hi);
}

// A length check before indexing: short inputs fail as an index error, never as a read past the end.
inline void Require(size_t have, size_t need, const char* what) {
  if (have < need) {
    throw IndexOutOfRangeError(std::string(what) + " holds " + std::to_string(have) + " values, " +
                               std::to_string(need) + " needed");
  }
}

// A copy of a w x h three-channel image's bytes (the first bytes of `pixels` when it holds more), in an array
// from the frame shelf that the caller may still write before an image takes it; copied in parallel chunks.
inline std::shared_ptr<std::vector<uint8_t>> CopyRows(std::span<const uint8_t> pixels, int32_t w, int32_t h) {
  const size_t n = static_cast<size_t>(w) * 3 * static_cast<size_t>(h);
  Require(pixels.size(), n, "pixels");
  auto out = Imaging::PixelPool::Take(n);
  Imaging::CopyBytes(pixels.data(), n, out->data());
  return out;
}

}  // namespace Quorvel::Core::Pipeline::CompositeMath
