// Processor twins of the GPU finishing pass: the wrinkle fill and the unsharp mask under the face mask.
#include <algorithm>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/DeageComposite.h"

namespace Quorvel::Core::Pipeline {

using namespace CompositeMath;
using Imaging::GaussianBlur;
using Imaging::RgbImage;

RgbImage DeageComposite::ApplyFaceWrinkleFill(const RgbImage& img, std::span<const float> mask, double amount,
                                              double sigma, double cap, double floor, double ramp,
                                              double soft, double broad, double broadK,
                                              IComputeBackend* compute) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const auto p = img.Bytes();
  std::vector<double> L(n);
  for (size_t i = 0; i < n; ++i) L[i] = Luma(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
  const std::vector<double> Lb = GaussianBlur::Blur(L, W, H, 1, sigma, compute);
  Require(Lb.size(), n, "blurred luma");

  // Depth of the valley below its surroundings, capped, faded out towards dark pixels.
  std::vector<double> lift(n);
  for (size_t i = 0; i < n; ++i) {
    lift[i] = Clamp((L[i] - floor) / ramp, 0.0, 1.0) * std::min(cap, std::max(0.0, Lb[i] - L[i]));
  }
  if (soft > 0) {
    lift = GaussianBlur::Blur(lift, W, H, 1, soft, compute);
    Require(lift.size(), n, "softened lift");
  }
  if (broad > 0) {
    // Wide, smooth lifts are taken away; narrow ones stay.
    const std::vector<double> cb = GaussianBlur::Blur(lift, W, H, 1, broad, compute);
    Require(cb.size(), n, "broad lift");
    for (size_t i = 0; i < n; ++i) lift[i] = std::max(0.0, lift[i] - cb[i] * broadK);
  }

  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const double add = (static_cast<double>(mask[i]) * amount) * lift[i];
    for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = ToByte(p[i * 3 + c] + add);
  }
  return RgbImage(W, H, std::move(out));
}

RgbImage DeageComposite::ApplyFaceUnsharp(const RgbImage& img, std::span<const float> mask, double amount,
                                          double sigma, IComputeBackend* compute) {
  const int32_t W = img.Width();
  const int32_t H = img.Height();
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  Require(mask.size(), n, "mask");
  const auto p = img.Bytes();
  const std::vector<double> B = BlurD(p, W, H, sigma, compute);
  Require(B.size(), n * 3, "blurred image");
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(mask[i]) * amount;
    for (size_t c = 0; c < 3; ++c) {
      const double v = p[i * 3 + c];
      out[i * 3 + c] = ToByte(v + (v - B[i * 3 + c]) * k);
    }
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
