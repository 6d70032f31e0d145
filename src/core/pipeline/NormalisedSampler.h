#pragma once
// Bilinear sampling at frame-normalised positions, shared by the retouch and relight stages: position
// (u, v) reads at (u*n - 0.5, v*n - 0.5); the four taps are clamped into the grid, the fractions are not.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Pipeline::NormalisedSampler {

// A tap index clamped into [0, n - 1] before the integer conversion, so NaN (taken as 0) and values far
// outside int32 never reach it.
inline size_t Tap(double i, int32_t n) {
  if (!(i > 0)) return 0;
  if (i > n - 1) return static_cast<size_t>(n - 1);
  return static_cast<size_t>(i);
}

// The taps and fractions of one sampling position along an axis of n cells.
struct Axis {
  size_t i0 = 0, i1 = 0;
  double f = 0;
  Axis(double pos, int32_t n) {
    const double fl = std::floor(pos);
    i0 = Tap(fl, n);
    i1 = Tap(fl + 1, n);
    f = pos - fl;
  }
};

// t00(1 - a)(1 - b) + t10 a(1 - b) + t01(1 - a)b + t11 a b, summed in that order.
inline double Mix(double t00, double t10, double t01, double t11, double a, double b) {
  return t00 * (1 - a) * (1 - b) + t10 * a * (1 - b) + t01 * (1 - a) * b + t11 * a * b;
}

// A square mask of side n must hold n*n values; a side below 1 leaves nothing to clamp a tap into.
inline void CheckMask(std::span<const float> mask, int32_t n) {
  if (n < 1) throw ArgumentError("mask side must be at least 1, got " + std::to_string(n));
  const int64_t need = static_cast<int64_t>(n) * n;
  if (static_cast<int64_t>(mask.size()) < need) {
    throw IndexOutOfRangeError("mask holds " + std::to_string(mask.size()) + " values, " +
                               std::to_string(need) + " needed for side " + std::to_string(n));
  }
}

// The bilinear value of an n x n float mask at (u, v), in double; the caller has run CheckMask.
inline double MaskAtUnchecked(std::span<const float> mask, int32_t n, double u, double v) {
  const Axis x(u * n - 0.5, n), y(v * n - 0.5, n);
  const size_t side = static_cast<size_t>(n);
  const auto at = [&](size_t cx, size_t cy) { return static_cast<double>(mask[cy * side + cx]); };
  return Mix(at(x.i0, y.i0), at(x.i1, y.i0), at(x.i0, y.i1), at(x.i1, y.i1), x.f, y.f);
}

inline double MaskAt(std::span<const float> mask, int32_t n, double u, double v) {
  CheckMask(mask, n);
  return MaskAtUnchecked(mask, n, u, v);
}

}  // namespace Quorvel::Core::Pipeline::NormalisedSampler
