#pragma once
#include <cstdint>

namespace Quorvel::Core::Pipeline {

// Compositing settings a pipeline reads once, at first use. The reals count as unread while negative,
// the compose limit while 0.
struct ComposeState {
  double deageGamma = -1;
  double bandBoostK = -1;
  double bandBoostStart = -1;
  double bandBoostSigma = -1;
  double rejFillK = -1;
  double rejFillStart = -1;
  int32_t composeMax = 0;
};

}  // namespace Quorvel::Core::Pipeline
