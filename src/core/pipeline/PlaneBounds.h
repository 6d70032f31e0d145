#pragma once
// Where a frame-space mask can change a pixel, for the passes that confine their work to it.
#include <cstdint>
#include <span>

#include "core/imaging/PixelRect.h"

namespace Quorvel::Core::Pipeline {

// The smallest rectangle holding every pixel of the w x h mask whose value is not 0 (NaN included);
// empty when there is none.
Imaging::PixelRect NonZeroBounds(std::span<const float> mask, int32_t w, int32_t h);
// The same for values above `threshold` (NaN excluded).
Imaging::PixelRect AboveBounds(std::span<const float> mask, int32_t w, int32_t h, float threshold);

}  // namespace Quorvel::Core::Pipeline
