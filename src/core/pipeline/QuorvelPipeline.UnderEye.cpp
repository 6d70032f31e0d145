#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

RgbImage QuorvelPipeline::ApplyUnderEyeFill(const RgbImage& out, const FaceDetection& /*det*/, double /*amount*/) {
  // Under-eye concealment is not built yet.
  return out;
}

}  // namespace Quorvel::Core::Pipeline
