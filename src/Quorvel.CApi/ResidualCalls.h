#pragma once
// The pipeline's split de-age entry points as the exported functions call them.
#include "Quorvel.CApi/AsyncDeageEngine.h"
#include "core/imaging/RgbImage.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::CApi {

using Core::Imaging::RgbImage;

// Runs detection, alignment and the generator; true with the three parts of out filled.
inline bool ComputeResidual(Core::Pipeline::QuorvelPipeline& pipeline, const RgbImage& frame, double younger,
                            ResidualTriple& out) {
  return pipeline.ComputeDeageResidual(frame, younger, out.deaged, out.aligned, out.bias);
}

// Composes the frame from a residual triple; the input frame itself when nothing was composed.
inline RgbImage ComposeResidual(Core::Pipeline::QuorvelPipeline& pipeline, const RgbImage& frame,
                                double younger, const ResidualTriple& t) {
  return pipeline.ComposeDeageResidual(frame, younger, t.deaged, t.aligned, t.bias);
}

}  // namespace Quorvel::CApi
