#pragma once
#include <array>

namespace Quorvel::Core::Pipeline {

// The global colour grade of the relighting stage; neutral at warmth = relight = 0.5.
class Grade {
 public:
  // Warmth moves red up and blue down by up to 0.1; relight above 0.5 lifts every channel towards white,
  // below 0.5 darkens it, by up to 12 %. Channels are 0..1 and stay there.
  static std::array<double, 3> GradePixel(double r, double g, double b, double warmth, double relight);
};

}  // namespace Quorvel::Core::Pipeline
