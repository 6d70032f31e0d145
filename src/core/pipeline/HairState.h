#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/detect/HairMatte.h"

namespace Quorvel::Core::Pipeline {

// State the hair-mask step carries from frame to frame.
struct HairState {
  // The previous call's 512 x 512 frame-normalised hair mask.
  std::shared_ptr<const std::vector<float>> maskPrev;
  // The smoothed hair crop, in fractions of the frame.
  bool roiValid = false;
  Detect::HairCrop roi;
  // Centre of the crop at the previous call that produced a mask.
  bool centrePrevValid = false;
  double centrePrevX = 0;
  double centrePrevY = 0;
  // Calls that found a face box; only grows, and sets the model cadence.
  int64_t frameCount = 0;

  // A frame without a face: the next face starts afresh (frameCount is kept).
  void Forget() {
    maskPrev.reset();
    roiValid = false;
    roi = {};
    centrePrevValid = false;
    centrePrevX = 0;
    centrePrevY = 0;
  }
};

// What the hair-mask step hands to relighting: the hair mask and the skin mask it was given, with their
// sides; all empty and 0 when there is no hair mask.
struct HairMaskSet {
  std::shared_ptr<const std::vector<float>> Hair;
  std::optional<std::span<const float>> Skin;
  int32_t HairSide = 0;
  int32_t SkinSide = 0;
};

}  // namespace Quorvel::Core::Pipeline
