#pragma once
// Pieces of bilinear sampling with clamped taps and unclamped fractions, for samplers that read other
// grids than a float mask (Morph::SampleMask serves the masks).
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Quorvel::Core::Pipeline::BilinearTaps {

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

}  // namespace Quorvel::Core::Pipeline::BilinearTaps
