/*
 * Builds the similarity (rotation, uniform scale, translation) that carries two source points onto
 * two destination points, after ordering the sources by x.
 */
#include "core/maths/FaceAlign.h"

#include <cmath>

namespace Quorvel::Core::Maths {

Affine2D FaceAlign::CanonicalTransform(double x1, double y1, double x2, double y2,
                                       std::pair<double, double> dstL, std::pair<double, double> dstR) {
  double lx = x1, ly = y1, rx = x2, ry = y2;
  if (x1 > x2) {
    lx = x2, ly = y2, rx = x1, ry = y1;
  }
  const auto [dlx, dly] = dstL;
  const auto [drx, dry] = dstR;
  // The rotation is the destination segment's angle minus the source segment's angle.
  const double theta = std::atan2(dry - dly, drx - dlx) - std::atan2(ry - ly, rx - lx);
  // Lengths as sqrt(dx·dx + dy·dy): std::hypot rounds differently in the last bit.
  const double ddx = drx - dlx, ddy = dry - dly, sdx = rx - lx, sdy = ry - ly;
  const double s = std::sqrt(ddx * ddx + ddy * ddy) / std::sqrt(sdx * sdx + sdy * sdy);
  const double v = s * std::cos(theta);
  const double w = s * std::sin(theta);
  // The linear part is [v -w; w v] in Apply's column order, and the offset makes the left source
  // point land exactly on dstL.
  return {v, w, -w, v, dlx - (v * lx - w * ly), dly - (w * lx + v * ly)};
}

}  // namespace Quorvel::Core::Maths
