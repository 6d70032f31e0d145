#pragma once
#include <utility>

namespace Quorvel::Core::Maths {

// x' = (a0*x + a2*y) + a4, y' = (a1*x + a3*y) + a5.
struct Affine2D {
  double a0 = 1, a1 = 0, a2 = 0, a3 = 1, a4 = 0, a5 = 0;

  std::pair<double, double> Apply(double x, double y) const {
    return {(a0 * x + a2 * y) + a4, (a1 * x + a3 * y) + a5};
  }
  // Raises InvalidOperationError when the determinant is exactly 0.
  Affine2D Inverted() const;

  bool operator==(const Affine2D&) const = default;
};

}  // namespace Quorvel::Core::Maths
