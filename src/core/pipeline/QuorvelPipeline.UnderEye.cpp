#include <cmath>

#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::Core::Pipeline {

using CompositeMath::ClampOrLow;
using Parameters::Settings;

namespace {

double NonNegative(const char* name, double fallback) {
  return Settings::Real(name, fallback, [](double v) { return v >= 0; });
}

// A rounded pixel count for indexing. Counts beyond the frame act like the frame edge, so they are
// clamped before the integer conversion.
int32_t RoundedWithin(double v, int32_t limit) {
  return static_cast<int32_t>(ClampOrLow(std::nearbyint(v), -static_cast<double>(limit), limit));
}

}  // namespace

double QuorvelPipeline::UeTMapEmaFactorEffective() {
  if (underEye_.temporalSwitch == -1) {
    underEye_.temporalSwitch = Settings::Get("QUORVEL_UE_TEMPORAL_EMA") == "0" ? 0 : 1;
  }
  return underEye_.temporalSwitch == 1 ? 0.5 : 0.0;
}

RgbImage QuorvelPipeline::ApplyUnderEyeFill(const RgbImage& img, const FaceDetection& det, double amount) {
  const double ueMax = NonNegative("QUORVEL_UE_MAX", 14);
  const double cap = NonNegative("QUORVEL_UE_CAP", 96);
  const double floor = NonNegative("QUORVEL_UE_FLOOR", 20);
  const double soft = NonNegative("QUORVEL_UE_SOFT", 6);
  const double broad = NonNegative("QUORVEL_UE_BROAD", 0);

  const double a = ClampOrLow(amount, 0.0, 1.0);
  if (a <= 1e-9) {
    underEye_.Reset();
    return img;
  }

  const IrisCentres c = SmoothedIris(det);
  const Maths::Affine2D A = YoungerTransform(c.x1, c.y1, c.x2, c.y2);
  const int32_t dim = YoungerDim();
  const MaskArray m = DeageComposite::UnderEyeMask(dim);
  const int32_t W = img.Width();
  const int32_t H = img.Height();

  if (compute_ && Settings::Get("QUORVEL_UE_GPU") == "1") {
    const double sigma = NonNegative("QUORVEL_UE_SIGMA", 35);
    const double gain = a * ueMax;
    // Only the valley layer runs here. Without gain it has nothing to add, and with a luma blur of
    // sigma 0 the blurred luma equals the luma, so there is no valley: either way the frame is
    // unchanged, and the finishing pass is not asked for an empty chain or a kernel of 0/0.
    if (!(gain > 0) || !(sigma > 0)) return img;
    return RgbImage(W, H,
                    DeageFinishRoi(*compute_, img.Pixels(), W, H, *m, dim, A, gain, sigma, cap, floor, 40.0,
                                   soft, broad, 1.0, 0.0, 1.4));
  }

  // Only the frame rectangle around the eyes is warped, on the backend too.
  Imaging::PixelRect support;
  const std::vector<float> mF = WarpMaskToFrame(*m, A, W, H, compute_.get(), true, &support);
  const double e = std::abs(c.x2 - c.x1);
  const int32_t down = RoundedWithin(e * NonNegative("QUORVEL_UE_DOWN", 0.3), H);
  const double sigma =
      NonNegative("QUORVEL_UE_SIGMA", e * NonNegative("QUORVEL_UE_SIGFRAC", 0.276789244760775));

  const double midX = (c.x1 + c.x2) * 0.5;
  const double midY = (c.y1 + c.y2) * 0.5;
  int32_t dx = 0, dy = 0;
  if (underEye_.prevMidValid) {
    dx = RoundedWithin(midX - underEye_.prevMidX, W);
    dy = RoundedWithin(midY - underEye_.prevMidY, H);
  }
  const double k = UeTMapEmaFactorEffective();

  auto [out, map] =
      DeageComposite::ApplyUnderEyeConceal(img, mF, a, ueMax, sigma, cap, floor, 40.0, soft, compute_.get(),
                                           down, underEye_.liftMap, k, dx, dy, &planes_, &support);
  underEye_.liftMap = std::move(map);
  underEye_.prevMidValid = true;
  underEye_.prevMidX = midX;
  underEye_.prevMidY = midY;
  return out;
}

}  // namespace Quorvel::Core::Pipeline
