#include "core/pipeline/QuorvelPipeline.h"
#include "core/parameters/Settings.h"

namespace Quorvel::Core::Pipeline {

using Parameters::Settings;

double QuorvelPipeline::UeTMapEmaFactorEffective() {
  if (underEye_.temporalSwitch == -1)
    underEye_.temporalSwitch = Settings::Get("QUORVEL_UE_TEMPORAL_EMA") == "0" ? 0 : 1;
  return underEye_.temporalSwitch == 1 ? 0.5 : 0.0;
}

RgbImage QuorvelPipeline::ApplyUnderEyeFill(const RgbImage& img, const FaceDetection& /*det*/,
                                            double /*amount*/) {
  // Under-eye concealment is not built yet.
  return img;
}

}  // namespace Quorvel::Core::Pipeline
