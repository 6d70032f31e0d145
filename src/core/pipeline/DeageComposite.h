#pragma once
// Processor-side mathematics that puts the de-aged canonical face back into the camera frame, with the
// masks and blurs that the compositing modes and the finishing passes share. Every operation is static,
// never writes what it is given and returns a new image (or, where it says so, its input itself).
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"
#include "core/maths/Affine2D.h"
#include "core/pipeline/ScratchPlanes.h"

namespace Quorvel::Core::Pipeline {

// A canonical mask shared by every pipeline of the process; never written once handed out.
using MaskArray = std::shared_ptr<const std::vector<float>>;

class DeageComposite {
 public:
  using IComputeBackend = Backends::IComputeBackend;
  using RgbImage = Imaging::RgbImage;
  using Affine2D = Maths::Affine2D;

  DeageComposite() = delete;

  // --- Masks, bias and the plain composites ---

  // Radial canonical face mask of dim x dim (1 inside 0.3 dim, 0 beyond 0.48 dim, both scaled by
  // QUORVEL_DEAGE_MASK), computed once per size per process.
  static MaskArray FaceMask(int32_t dim);
  // Mean per-channel difference deaged - aligned over the central square [dim/4, 3 dim/4).
  static std::vector<double> Bias(const RgbImage& deaged, const RgbImage& aligned, int32_t dim);
  // src + ((deaged - aligned) - bias) * (mask * t) on frame-sized images; with a backend the backend's
  // composite is used instead.
  static RgbImage Apply(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                        std::span<const float> mask, std::span<const double> bias, double t,
                        IComputeBackend* compute = nullptr);
  // Apply with deaged and aligned = Warp::ToFrameWithin(face / alignedFace, frameToCanonical, w, h, rect),
  // without building the two frame images: the faces are sampled only on rect, rows in parallel, and
  // the output starts as a copy of src, so pixels whose composite is the source byte are left alone.
  static RgbImage ApplyWarped(const RgbImage& src, const RgbImage& face, const RgbImage& alignedFace,
                              std::span<const float> mask, std::span<const double> bias, double t,
                              const Affine2D& frameToCanonical, Imaging::PixelRect rect);
  // Normalised Gaussian kernel of radius max(1, ceil(3 sigma)).
  static std::vector<double> Gauss1D(double sigma);
  // Separable blur of an interleaved three-channel byte image into floats, processor only.
  static std::vector<float> Blur(std::span<const uint8_t> pixels, int32_t w, int32_t h, double sigma);
  // Its plain loops, one element after another on the calling thread.
  static std::vector<float> BlurReference(std::span<const uint8_t> pixels, int32_t w, int32_t h,
                                          double sigma);
  // The same through the shared Gaussian blur (no radius floor; a copy for sigma <= 0), on the backend
  // when one is given.
  static std::vector<double> BlurD(std::span<const uint8_t> pixels, int32_t w, int32_t h, double sigma,
                                   IComputeBackend* compute = nullptr);
  // The composite of Apply computed on a grid of capH rows straight from the canonical images and
  // bilinearly upsampled to the frame.
  static RgbImage ApplyCapped(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                              int32_t dim, std::span<const float> mask, std::span<const double> bias,
                              double t, const Affine2D& transform, int32_t capH);

  // Bilinear samplers of the capped composite. SampleChannel and SampleDelta clamp the coordinate into
  // the image; SampleMask counts taps outside the canonical square as 0, so that the mask stops at the
  // square's edge instead of smearing its border row across the frame.
  static double SampleChannel(std::span<const uint8_t> pixels, int32_t dim, double x, double y,
                              int32_t channel);
  static double SampleMask(std::span<const float> mask, int32_t dim, double x, double y);
  static double SampleDelta(std::span<const float> grid, int32_t w, int32_t h, double x, double y,
                            int32_t channel);

  // --- Alternative compositing modes (frame-space deaged, aligned and mask) ---

  static RgbImage ApplyLowpass(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                               std::span<const float> mask, std::span<const double> bias, double t,
                               double sigma);
  static RgbImage ApplyFreqSwap(const RgbImage& src, const RgbImage& deaged, std::span<const float> mask,
                                double t, double sigma, double clamp, double gain, bool lock, double df);
  static RgbImage ApplyFreqSwapTwoBand(const RgbImage& src, const RgbImage& deaged,
                                       std::span<const float> mask, double t, double sigmaCoarse,
                                       double sigmaFine, double clampMid, double clampFine, bool lock,
                                       double df);
  static RgbImage ApplyDeageSmoothGain(const RgbImage& src, const RgbImage& deaged,
                                       std::span<const float> mask, double t, double sigmaCoarse,
                                       double sigmaFine, double clampMid, double df);
  static RgbImage ApplyDeageModelGain(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                                      std::span<const float> mask, double t, double sigma, double df,
                                      double strength, IComputeBackend* compute = nullptr);
  static RgbImage ApplyDeageDetailTransfer(const RgbImage& src, const RgbImage& deaged,
                                           std::span<const float> mask, double t, double detailSigma,
                                           double detailClamp, double colorSigma, double gain, double protect,
                                           double unsharp, double unsharpSigma,
                                           IComputeBackend* compute = nullptr);
  // Canonical space: amplifies the high-pass of the residual's luma; returns deaged itself when the
  // ramp gives no gain.
  static RgbImage BoostResidualBand(const RgbImage& deaged, const RgbImage& aligned, int32_t dim,
                                    double younger, double start, double k, double sigma,
                                    IComputeBackend* compute = nullptr);

  // Lowest luma ratio allowed for a source pixel of this luma: df at luma 130 and below, 1 from 210 on.
  static double DarkFloor(double srcLuma, double df);

  // --- Finishing passes on the processor (frame-space mask) ---

  // Without a backend these work only where the mask is not 0 (and the blurs' reach around it), in
  // parallel, in the caller's working planes when it passes them; pixels equal the whole-frame forms. A
  // caller that knows every mask value outside `maskSupport` is 0 passes it, and only it is searched.
  static RgbImage ApplyFaceWrinkleFill(const RgbImage& img, std::span<const float> mask, double amount,
                                       double sigma, double cap, double floor, double ramp, double soft,
                                       double broad, double broadK, IComputeBackend* compute = nullptr,
                                       ScratchPlanes* planes = nullptr,
                                       const Imaging::PixelRect* maskSupport = nullptr);
  static RgbImage ApplyFaceUnsharp(const RgbImage& img, std::span<const float> mask, double amount,
                                   double sigma, IComputeBackend* compute = nullptr,
                                   ScratchPlanes* planes = nullptr,
                                   const Imaging::PixelRect* maskSupport = nullptr);
  // The plain whole-frame, one-thread forms that the faster paths are held to.
  static RgbImage ApplyFaceWrinkleFillReference(const RgbImage& img, std::span<const float> mask,
                                                double amount, double sigma, double cap, double floor,
                                                double ramp, double soft, double broad, double broadK);
  static RgbImage ApplyFaceUnsharpReference(const RgbImage& img, std::span<const float> mask, double amount,
                                            double sigma);

  // --- Under-eye concealment ---

  // Two soft ellipses below the eyes in the canonical face (QUORVEL_UE_CY, _RX, _RY in units of a 256
  // face), cached per size and ellipse settings for the process.
  static MaskArray UnderEyeMask(int32_t dim);
  // Pulls the pixels under the frame-space mask towards a blurred donor `down` rows lower, by a lift that
  // grows with how much darker they are. Returns the image and the lift map (W*H); the map is averaged
  // with `previous` sampled at (x - dx, y - dy) when emaWeight > 0 and the sizes match. With no mask
  // value above 0.001, the map returned is `previous` itself (or zeros). `maskSupport` as for the
  // finishing passes.
  static std::pair<RgbImage, MaskArray> ApplyUnderEyeConceal(
      const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
      double capPercent, double lumaFloor, double ramp, double mapSigma, IComputeBackend* compute,
      int32_t down, const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy,
      ScratchPlanes* planes = nullptr, const Imaging::PixelRect* maskSupport = nullptr);
  // Its plain whole-frame, one-thread form.
  static std::pair<RgbImage, MaskArray> ApplyUnderEyeConcealReference(
      const RgbImage& img, std::span<const float> mask, double amount, double gain, double donorSigma,
      double capPercent, double lumaFloor, double ramp, double mapSigma, int32_t down,
      const MaskArray& previous, double emaWeight, int32_t dx, int32_t dy);
};

}  // namespace Quorvel::Core::Pipeline
