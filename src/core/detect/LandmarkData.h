#pragma once
#include <cstdint>
#include <span>

#include "core/detect/FaceAnchors.h"
#include "core/detect/FaceDetection.h"

namespace Quorvel::Core::Detect {

class LandmarkData {
 public:
  // Anchors from the 478 mesh landmarks (pixels of the inputSize square that covers crop in the frame);
  // the invalid anchors when the mesh is short or a size is not positive.
  static FaceAnchors Decode(std::span<const float> landmarks, int32_t inputSize, const MeshRect& crop,
                            int32_t width, int32_t height);
};

}  // namespace Quorvel::Core::Detect
