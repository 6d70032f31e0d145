/*
 * Grades one pixel: warmth shifts red against blue, then relight moves every channel, each clamped
 * to 0..1.
 */
#include "core/pipeline/Grade.h"

#include "core/pipeline/CompositeMath.h"

namespace Quorvel::Core::Pipeline {

using CompositeMath::Clamp;

std::array<double, 3> Grade::GradePixel(double r, double g, double b, double warmth, double relight) {
  const double w = (warmth - 0.5) * 2 * 0.1;
  r = Clamp(r + w, 0.0, 1.0);
  b = Clamp(b - w, 0.0, 1.0);
  const double e = (relight - 0.5) * 2;
  const double f = 0.12 * e;
  std::array<double, 3> c{r, g, b};
  // Relight 1 lifts 0.5 to 0.56; relight 0 drops it to 0.44.
  for (double& v : c) v = e > 0 ? Clamp(v + f * (1 - v), 0.0, 1.0) : Clamp(v + f * v, 0.0, 1.0);
  return c;
}

}  // namespace Quorvel::Core::Pipeline
