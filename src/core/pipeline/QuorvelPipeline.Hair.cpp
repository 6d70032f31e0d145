#include <cmath>

#include "core/detect/HairMatte.h"
#include "core/imaging/Warp.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

using Detect::HairCrop;
using Detect::HairMatte;
using Imaging::Warp;

namespace {

constexpr int32_t kHairSide = 512;       // the mask over the whole frame
constexpr int32_t kHairModelSide = 512;  // the crop the model sees
constexpr double kRoiNew = 0.35;         // crop smoothing: weight of the new crop
constexpr double kRoiOld = 0.65;
constexpr float kMaskKeep = 0.85f;  // weight of the shifted previous mask

}  // namespace

int32_t QuorvelPipeline::HairShift(double delta) {
  // A shift of a whole mask side or more repeats the edge everywhere, so larger ones change nothing;
  // clamping in double first keeps NaN (taken as no motion) and huge values away from the conversion.
  const double r = std::nearbyint(delta * kHairSide);
  if (std::isnan(r)) return 0;
  if (r > kHairSide) return kHairSide;
  if (r < -kHairSide) return -kHairSide;
  return static_cast<int32_t>(r);
}

HairMaskSet QuorvelPipeline::DetectHairMasks(const RgbImage& frame, const FaceDetection& det,
                                             std::optional<std::span<const float>> skin, int32_t skinSide) {
  if (!hairMatte_) return {};
  if (det.Boxes->empty()) {
    hair_.Forget();
    return {};
  }

  const int32_t W = frame.Width(), H = frame.Height();
  const HairCrop fresh = HairMatte::HairRoi(det.Boxes->front(), W, H, 1.0);
  HairCrop& roi = hair_.roi;
  if (hair_.roiValid) {
    roi = {kRoiNew * fresh.X + kRoiOld * roi.X, kRoiNew * fresh.Y + kRoiOld * roi.Y,
           kRoiNew * fresh.W + kRoiOld * roi.W, kRoiNew * fresh.H + kRoiOld * roi.H};
  } else {
    roi = fresh;
  }
  hair_.roiValid = true;
  const double cx = roi.X + 0.5 * roi.W, cy = roi.Y + 0.5 * roi.H;

  ++hair_.frameCount;

  const auto shiftX = [&] { return hair_.centrePrevValid ? HairShift(cx - hair_.centrePrevX) : 0; };
  const auto shiftY = [&] { return hair_.centrePrevValid ? HairShift(cy - hair_.centrePrevY) : 0; };
  const auto blend = [&](const std::vector<float>& prev, const std::vector<float>& current, float factor) {
    const int32_t dx = shiftX(), dy = shiftY();
    return compute_ ? compute_->MaskEma(prev, current, kHairSide, kHairSide, factor, dx, dy)
                    : HairMatte::EmaMotionComp(prev, current, kHairSide, factor, dx, dy);
  };

  std::vector<float> mask;
  if (hair_.maskPrev && hair_.frameCount % hairCadence_ != 0) {
    // Between model runs the previous mask only follows the face.
    mask = blend(*hair_.maskPrev, *hair_.maskPrev, 1.0f);
  } else {
    const RgbImage crop = Warp::CropResize(frame, roi.X * W, roi.Y * H, (roi.X + roi.W) * W,
                                           (roi.Y + roi.H) * H, kHairModelSide, compute_.get());
    const auto matte = hairMatte_->RunRgb(crop.Bytes(), kHairModelSide, kHairModelSide);
    mask = HairMatte::Remap(matte.Data(), kHairModelSide, roi, kHairSide);
    if (hair_.maskPrev && hair_.centrePrevValid) mask = blend(*hair_.maskPrev, mask, kMaskKeep);
  }

  hair_.maskPrev = std::make_shared<const std::vector<float>>(std::move(mask));
  hair_.centrePrevValid = true;
  hair_.centrePrevX = cx;
  hair_.centrePrevY = cy;
  return {hair_.maskPrev, skin, kHairSide, skinSide};
}

}  // namespace Quorvel::Core::Pipeline
