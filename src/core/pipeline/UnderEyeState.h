#pragma once
#include <memory>
#include <vector>

namespace Quorvel::Core::Pipeline {

// State the under-eye stage carries from frame to frame.
struct UnderEyeState {
  std::shared_ptr<const std::vector<float>> liftMap;
  bool prevMidValid = false;
  double prevMidX = 0;
  double prevMidY = 0;

  void Reset() {
    liftMap.reset();
    prevMidValid = false;
    prevMidX = 0;
    prevMidY = 0;
  }
};

}  // namespace Quorvel::Core::Pipeline
