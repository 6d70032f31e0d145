#pragma once
#include <utility>

#include "core/maths/Affine2D.h"

namespace Quorvel::Core::Maths {

struct FaceAlign {
  // Similarity that maps the source point with the smaller x onto dstL and the other onto dstR
  // (with equal x the first point is the left one). Coincident points give non-finite coefficients.
  static Affine2D CanonicalTransform(double x1, double y1, double x2, double y2,
                                     std::pair<double, double> dstL, std::pair<double, double> dstR);
};

}  // namespace Quorvel::Core::Maths
