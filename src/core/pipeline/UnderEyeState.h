#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvel::Core::Pipeline {

// State the under-eye stage carries from frame to frame.
struct UnderEyeState {
  // The lift map returned for the previous processed frame (W*H), averaged into the next one.
  std::shared_ptr<const std::vector<float>> liftMap;
  // Midpoint of the two smoothed iris centres of the previous processed frame, frame pixels.
  bool prevMidValid = false;
  double prevMidX = 0;
  double prevMidY = 0;
  // QUORVEL_UE_TEMPORAL_EMA: -1 until read, then 1 (averaging on) or 0 (off). Kept across resets.
  int32_t temporalSwitch = -1;

  void Reset() {
    liftMap.reset();
    prevMidValid = false;
    prevMidX = 0;
    prevMidY = 0;
  }
};

}  // namespace Quorvel::Core::Pipeline
