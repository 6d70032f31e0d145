#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/imaging/PixelRect.h"
#include "core/imaging/RgbImage.h"

namespace Quorvel::Core::Backends {

using Imaging::PixelArray;

// The sixteen doubles of the GPU finishing pass, in their call order.
struct DeageFinishParams {
  double a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;  // mask transform: frame pixel -> canonical pixel
  double gain = 0, lumaSigma = 0, cap = 0, darkFloor = 0, range = 0, corrSigma = 0;
  double broadSigma = 0, broadK = 0, k = 0, sharpSigma = 0;
};

// GPU work of the core. Every routine with a GPU path takes this optionally and runs its processor
// path without it. Frames are passed as shared pixel storage so an implementation may recognise a frame
// it has already uploaded; every operation returns a new array and leaves its inputs unchanged.
// Transforms are given as a, b, c, d, tx, ty with source x = a*x + b*y + tx, source y = c*x + d*y + ty.
class IComputeBackend {
 public:
  virtual ~IComputeBackend() = default;

  virtual std::vector<float> MaskEma(std::span<const float> prev, std::span<const float> current,
                                     int32_t width, int32_t height, float factor, int32_t shiftX,
                                     int32_t shiftY) = 0;
  virtual std::vector<float> GaussianBlur(std::span<const float> src, int32_t width, int32_t height,
                                          int32_t channels, double sigma) = 0;
  // GaussianBlur of src written into dst (which holds as many values as src, width x height x channels, and
  // must not overlap it). The default copies GaussianBlur's result; a backend may read its result straight
  // into dst, sparing a new array.
  virtual void GaussianBlurInto(std::span<const float> src, std::span<float> dst, int32_t width,
                                int32_t height, int32_t channels, double sigma);
  // GaussianBlur of the window `from` of a plane of doubles (width x height, channels interleaved), taken
  // as a plane of its own and converted to floats; writes the part `to` of the result (to lies inside from)
  // into out at its place in the plane, as doubles. sigma must be above 0. The default converts through
  // GaussianBlur; a backend may convert straight into and out of its own buffers.
  virtual void GaussianBlurWindow(std::span<const double> in, std::span<double> out, int32_t width,
                                  int32_t height, int32_t channels, double sigma, Imaging::PixelRect from,
                                  Imaging::PixelRect to);
  virtual std::vector<uint8_t> AffineWarp(const PixelArray& src, int32_t srcW, int32_t srcH, int32_t dstW,
                                          int32_t dstH, double a, double b, double c, double d, double tx,
                                          double ty) = 0;
  virtual std::vector<uint8_t> MorphWarp(std::span<const float> field, int32_t mapW, int32_t mapH,
                                         const PixelArray& src, int32_t w, int32_t h) = 0;
  virtual std::vector<uint8_t> Relight(const PixelArray& src, int32_t w, int32_t h,
                                       std::optional<std::span<const float>> hair, int32_t hairDim,
                                       std::optional<std::span<const float>> skin, int32_t skinDim,
                                       std::span<const float> u) = 0;
  virtual std::vector<uint8_t> DeageComposite(const PixelArray& frame, const PixelArray& deaged,
                                              const PixelArray& aligned, std::span<const float> mask,
                                              int32_t w, int32_t h, double biasR, double biasG, double biasB,
                                              double amount) = 0;
  virtual std::vector<uint8_t> DeageFused(const PixelArray& frame, int32_t w, int32_t h,
                                          std::span<const uint8_t> deaged, std::span<const uint8_t> aligned,
                                          int32_t dim, std::span<const float> mask,
                                          std::span<const double> bias, double amount, double a, double b,
                                          double c, double d, double tx, double ty) = 0;
  virtual std::vector<uint8_t> DeageFinish(const PixelArray& src, int32_t w, int32_t h,
                                           std::span<const float> canonMask, int32_t dim,
                                           const DeageFinishParams& p) = 0;
  // Releases GPU buffers and caches.
  virtual void Dispose() = 0;

 protected:
  // The checks of GaussianBlurWindow: both planes hold width x height x channels values, from lies inside
  // the frame and is not empty, to lies inside from. Throws ArgumentError otherwise.
  static void CheckBlurWindow(size_t inSize, size_t outSize, int32_t width, int32_t height, int32_t channels,
                              Imaging::PixelRect from, Imaging::PixelRect to);
};

}  // namespace Quorvel::Core::Backends
