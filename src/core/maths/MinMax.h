#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvel::Core::Maths {

// max and min that give NaN when either side is NaN, so a broken value shows instead of being replaced.
inline double MaxOf(double a, double b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}
inline double MinOf(double a, double b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}

}  // namespace Quorvel::Core::Maths
