#pragma once
// The engine's three sizes: capture, processing (capture / DS, made even) and publishing.
#include <cstdint>
#include <optional>
#include <string>

namespace Quorvel::Engine {

struct FrameSizes {
  uint32_t Downscale = 1;  // DS
  uint32_t ProcessingWidth = 0;
  uint32_t ProcessingHeight = 0;
  uint32_t PublishWidth = 1280;
  uint32_t PublishHeight = 720;
  bool Resample = true;  // false only when the processing size equals the publishing size
};

// High-definition mode: the variable's value has at most 7 characters and starts with '1'.
bool PublishHdFromValue(const std::optional<std::string>& value);

// The downscale factor for a capture size (both at least 1), given the QUORVEL_DOWNSCALE value.
uint32_t DownscaleFactor(uint32_t captureWidth, uint32_t captureHeight, bool highDefinition,
                         const std::optional<std::string>& downscaleValue);

FrameSizes ComputeFrameSizes(uint32_t captureWidth, uint32_t captureHeight, bool highDefinition,
                             const std::optional<std::string>& downscaleValue);

}  // namespace Quorvel::Engine
