#include "core/pipeline/QuorvelPipeline.h"
#include "core/pipeline/MorphTriangles.h"

namespace Quorvel::Core::Pipeline {

namespace {

// The parsing neck mask covers the whole frame on this square grid.
constexpr int32_t kNeckMaskSide = 256;

}  // namespace

bool QuorvelPipeline::Reshape(const RgbImage& input, RgbImage& out, const ParameterBundle& bundle,
                              const FaceDetection& det, const std::optional<std::vector<float>>& neckMask,
                              bool neckGate) {
  // The neck gate needs no face, but the lift is measured on one.
  const auto points = DetectMeshPoints(input, det);
  if (!points) return false;
  const auto offsets = MorphOffsets::Accumulate(*points, bundle);
  if (neckGate && neckMask) {
    const MorphOffsets::FaceGeometry g = MorphOffsets::Geometry(*points);
    const Morph::NeckParams neck{g.ChinY,
                                 g.CentreX,
                                 g.EyeDistance * 0.95 * bundle.NeckTighten,
                                 bundle.NeckTighten * 0.88,
                                 g.EyeDistance * 1.2,
                                 0.4};
    const std::vector<MorphOffset> none(MorphOffsets::kMeshPoints);
    out = Morph::Apply(out, *points, offsets ? *offsets : none, Triangles, *neckMask, kNeckMaskSide, neck,
                       compute_.get(), &morphField_, &planes_);
    return true;
  }
  if (!offsets) return false;
  out = Morph::Apply(out, *points, *offsets, Triangles, compute_.get(), &morphField_, &planes_);
  return true;
}

}  // namespace Quorvel::Core::Pipeline
