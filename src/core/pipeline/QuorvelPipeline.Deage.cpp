#include "core/errors/Exceptions.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

RgbImage QuorvelPipeline::DeageFrame(const RgbImage& input, double /*younger*/, const FaceDetection& /*det*/) {
  if (!deage_model_) throw InvalidOperationError("the de-age model is missing");
  // The generator step and compositing are not built yet.
  return input;
}

RgbImage QuorvelPipeline::DeageFrameFromResidual(const RgbImage& input, double /*younger*/,
                                                 const FaceDetection& /*det*/, const PixelArray& /*deaged*/,
                                                 const PixelArray& /*aligned*/, const BiasArray& /*bias*/) {
  // Compositing from a residual triple is not built yet.
  return input;
}

}  // namespace Quorvel::Core::Pipeline
