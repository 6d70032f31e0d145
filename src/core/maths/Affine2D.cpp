/*
 * Computes the inverse of an affine map: the 2x2 linear part is inverted by its determinant, and
 * the offset is mapped back through that inverse.
 */
#include "core/maths/Affine2D.h"

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Maths {

Affine2D Affine2D::Inverted() const {
  const double det = a0 * a3 - a1 * a2;
  if (det == 0) throw InvalidOperationError("Affine2D not invertible (det=0)");
  const double i0 = a3 / det, i1 = -a1 / det, i2 = -a2 / det, i3 = a0 / det;
  // The offset of the inverse is minus the inverse linear part applied to (a4, a5), in Apply's
  // column order.
  const double i4 = -(i0 * a4 + i2 * a5);
  const double i5 = -(i1 * a4 + i3 * a5);
  return {i0, i1, i2, i3, i4, i5};
}

}  // namespace Quorvel::Core::Maths
