/*
 * Declares a one-euro filter and a 2D version. The filter's state is its last output and its
 * smoothed derivative. The 2D version runs two independent filters with the same parameters on x
 * and y.
 */
#pragma once
#include <utility>

namespace Quorvel::Core::Maths {

// One-Euro low-pass filter, single precision throughout.
class OneEuroFilter final {
 public:
  OneEuroFilter(float minCutoff, float beta, float dCutoff)
      : MinCutoff(minCutoff), Beta(beta), DCutoff(dCutoff) {}

  static float Alpha(float cutoff, float dt);
  float Filter(float x, float dt);

  float MinCutoff;
  float Beta;
  float DCutoff;
  float DxPrev = 0;
  // Stays false until the first Filter call, which returns its input as it is.
  bool HasPrev = false;
  float XPrev = 0;
};

class OneEuroVec2 final {
 public:
  OneEuroVec2(float minCutoff, float beta, float dCutoff)
      : FilterX(minCutoff, beta, dCutoff), FilterY(minCutoff, beta, dCutoff) {}

  std::pair<float, float> Filter(float x, float y, float dt) {
    const float fx = FilterX.Filter(x, dt);
    const float fy = FilterY.Filter(y, dt);
    return {fx, fy};
  }

  OneEuroFilter FilterX;
  OneEuroFilter FilterY;
};

}  // namespace Quorvel::Core::Maths
