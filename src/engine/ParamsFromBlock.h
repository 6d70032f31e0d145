#pragma once
// Turns one copy of the shared parameter block into the QuorvelParams of one library call.
#include <cstdint>

#include "engine/SharedSections.h"
#include "quorvel.h"

namespace Quorvel::Engine {

// Truncated toward zero; NaN and values outside the 32-bit range give INT32_MIN (checked, never cast).
int32_t JawlineBoostFromSlider(double value);

QuorvelParams ParamsFromBlock(const ParamBlock& block);

// The unprocessed-frame request: processing on and slot 37 above 0.5 (NaN is not).
bool WantsOriginalFrame(const ParamBlock& block);

}  // namespace Quorvel::Engine
