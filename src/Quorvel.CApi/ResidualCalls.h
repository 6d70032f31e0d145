#pragma once
// The pipeline's split de-age entry points as the exported functions call them. The pipeline gains
// them with its de-age stage; until then a residual call fails like any internal failure.
#include <concepts>

#include "Quorvel.CApi/AsyncDeageEngine.h"
#include "core/errors/Exceptions.h"
#include "core/imaging/RgbImage.h"

namespace Quorvel::CApi {

using Core::Imaging::RgbImage;

template <class Pipeline>
concept HasResidualEntryPoints = requires(Pipeline& p, const RgbImage& frame, double younger,
                                          ResidualTriple& t) {
  { p.ComputeDeageResidual(frame, younger, t.deaged, t.aligned, t.bias) } -> std::convertible_to<bool>;
  { p.ComposeDeageResidual(frame, younger, t.deaged, t.aligned, t.bias) } -> std::convertible_to<RgbImage>;
};

// Runs detection, alignment and the generator; true with the three parts of out filled.
template <class Pipeline>
bool ComputeResidual(Pipeline& pipeline, const RgbImage& frame, double younger, ResidualTriple& out) {
  if constexpr (HasResidualEntryPoints<Pipeline>) {
    return pipeline.ComputeDeageResidual(frame, younger, out.deaged, out.aligned, out.bias);
  } else {
    throw Core::NotImplementedError("the pipeline cannot compute a de-age residual yet");
  }
}

// Composes the frame from a residual triple; the input frame itself when nothing was composed.
template <class Pipeline>
RgbImage ComposeResidual(Pipeline& pipeline, const RgbImage& frame, double younger, const ResidualTriple& t) {
  if constexpr (HasResidualEntryPoints<Pipeline>) {
    return pipeline.ComposeDeageResidual(frame, younger, t.deaged, t.aligned, t.bias);
  } else {
    throw Core::NotImplementedError("the pipeline cannot compose a de-age residual yet");
  }
}

}  // namespace Quorvel::CApi
