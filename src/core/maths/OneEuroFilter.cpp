/*
 * Runs one step of a one-euro filter. The derivative is smoothed at a fixed cutoff, and its
 * magnitude raises the cutoff used to smooth the value, so fast motion lags less.
 */
#include "core/maths/OneEuroFilter.h"

#include <cmath>

namespace Quorvel::Core::Maths {

float OneEuroFilter::Alpha(float cutoff, float dt) {
  const float twoPi = 6.2831855f;
  const float tau = 1.0f / (cutoff * twoPi);
  return 1.0f / (1.0f + tau / dt);
}

float OneEuroFilter::Filter(float x, float dt) {
  // The first sample passes through unchanged and seeds the state with a zero derivative.
  if (!HasPrev) {
    HasPrev = true;
    XPrev = x;
    DxPrev = 0;
    return x;
  }
  const float dx = (x - XPrev) / dt;
  const float ad = Alpha(DCutoff, dt);
  DxPrev = ad * dx + (1.0f - ad) * DxPrev;
  const float cutoff = MinCutoff + Beta * std::fabs(DxPrev);
  const float a = Alpha(cutoff, dt);
  XPrev = a * x + (1.0f - a) * XPrev;
  return XPrev;
}

}  // namespace Quorvel::Core::Maths
