#include "core/errors/Exceptions.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

FaceDetection QuorvelPipeline::RunDetection(const RgbImage& /*input*/, bool /*needMesh*/) {
  if (!detector_) throw InvalidOperationError("the face detector model is missing");
  ++detection_.detectorCalls;
  // Detector and face-mesh runs are not built yet: no face is found.
  return FaceDetection::Empty();
}

std::shared_ptr<const std::vector<float>> QuorvelPipeline::DetectParsingLogits(const RgbImage& /*input*/) {
  // The parsing model run is not built yet.
  return nullptr;
}

}  // namespace Quorvel::Core::Pipeline
