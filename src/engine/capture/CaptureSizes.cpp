/*
 * Derives the downscale factor and the processing and publishing sizes from the capture size, the
 * high-definition switch and the QUORVEL_DOWNSCALE value. ComputeFrameSizes calls DownscaleFactor
 * and then halves nothing more than it must.
 */
#include "engine/capture/CaptureSizes.h"

#include "engine/capture/EngineEnvironment.h"

namespace Quorvel::Engine {

bool PublishHdFromValue(const std::optional<std::string>& value) {
  // The value must fit an 8-byte buffer with its terminator; a longer one is ignored.
  return value && !value->empty() && value->size() <= 7 && value->front() == '1';
}

uint32_t DownscaleFactor(uint32_t captureWidth, uint32_t captureHeight, bool highDefinition,
                         const std::optional<std::string>& downscaleValue) {
  uint32_t jMin = 1;
  while (captureWidth / jMin > 1920 || captureHeight / jMin > 1080) ++jMin;

  uint32_t ds = 1;
  // Example: 1080 rows keeps 1, and 2160 rows gives 3, which leaves 720 rows.
  if (!highDefinition && captureHeight > 720) {
    // The largest of 4, 3, 2 that still leaves at least 700 rows.
    ds = captureHeight >= 2800 ? 4 : captureHeight >= 2100 ? 3 : captureHeight >= 1400 ? 2 : 1;
  }
  // A value of 16 characters or more is ignored, as is anything outside 1 to 4.
  if (downscaleValue && !downscaleValue->empty() && downscaleValue->size() <= 15) {
    int32_t v = 0;
    if (EngineEnvironment::ParseLeadingInteger(*downscaleValue, v) && v >= 1 && v <= 4) {
      ds = static_cast<uint32_t>(v);
    }
  }
  // In high-definition mode the variable and the automatic choice are both overridden; otherwise
  // DS is only raised to jMin.
  if (highDefinition) ds = jMin;
  if (ds < jMin) ds = jMin;
  return ds;
}

FrameSizes ComputeFrameSizes(uint32_t captureWidth, uint32_t captureHeight, bool highDefinition,
                             const std::optional<std::string>& downscaleValue) {
  FrameSizes s;
  s.Downscale = DownscaleFactor(captureWidth, captureHeight, highDefinition, downscaleValue);
  // Clearing the low bit makes the size even: 1001 becomes 1000.
  s.ProcessingWidth = (captureWidth / s.Downscale) & ~1u;
  s.ProcessingHeight = (captureHeight / s.Downscale) & ~1u;
  s.PublishWidth = highDefinition ? 1920 : 1280;
  s.PublishHeight = highDefinition ? 1080 : 720;
  // Example: 3840x2160 in normal mode has DS 3 and processes at 1280x720, so no resampling is
  // needed.
  s.Resample = !(s.ProcessingWidth == s.PublishWidth && s.ProcessingHeight == s.PublishHeight);
  return s;
}

}  // namespace Quorvel::Engine
