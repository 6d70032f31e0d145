#pragma once
#include <cstdint>

namespace Quorvel::Core::Pipeline {

// State the detection stage carries from frame to frame.
struct DetectionState {
  int32_t boxCadence = 0;  // 0: not yet read
  int64_t detectorCalls = 0;
  int64_t detectorRuns = 0;
};

}  // namespace Quorvel::Core::Pipeline
