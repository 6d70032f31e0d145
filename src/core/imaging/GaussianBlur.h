#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/BlurPasses.h"
#include "core/imaging/PixelRect.h"

namespace Quorvel::Core::Imaging {

// Separable Gaussian blur of an interleaved double image (pixel (x, y) channel c at (y*width + x)*channels +
// c).
class GaussianBlur {
 public:
  // A new array of data's length; edges clamp, radius ceil(3 sigma). sigma <= 0 gives a copy. With a
  // backend the blur runs there in single precision. Elements past width*height*channels come back 0.
  static std::vector<double> Blur(std::span<const double> data, int32_t width, int32_t height,
                                  int32_t channels, double sigma,
                                  Backends::IComputeBackend* compute = nullptr);

  // Blur's values on `rect` only, written at the same places of `out` (a frame-sized plane); nothing else
  // of `out` is touched. Reads `in` only on rect grown by Radius(sigma) and clamped to the frame, so the
  // caller need fill no more of it; edges clamp at the frame's edges, not the rectangle's. `scratch` is a
  // frame-sized plane for the first pass. sigma <= 0 copies `in` on rect. Processor only.
  static void BlurRect(std::span<const double> in, std::span<double> out, std::span<double> scratch,
                       int32_t width, int32_t height, int32_t channels, double sigma, PixelRect rect);
  // BlurRect on a backend: Blur(data, ..., compute)'s values on `rect`, from a blur of only rect grown by
  // Radius(sigma) (clamped to the frame), so the backend converts, uploads and reads back that much and
  // no more. Where the grown rectangle stops short of the frame's edge its clamped taps are never read;
  // where it reaches the edge it clamps there, as the whole frame does. Reads and writes as BlurRect.
  static void BlurRectOn(Backends::IComputeBackend& compute, std::span<const double> in,
                         std::span<double> out, int32_t width, int32_t height, int32_t channels, double sigma,
                         PixelRect rect);

  // (int)ceil(3 sigma), 0 for sigma <= 0: how far a blurred value reaches. Refuses what Blur refuses.
  static int32_t Radius(double sigma);
  // The 2 Radius(sigma) + 1 normalised weights the processor passes sum with, for sigma > 0.
  static std::vector<double> Weights(double sigma);

  // Blur without a backend as the plain nested loops over rows, columns, channels and taps, one element
  // after another on the calling thread: the reference the faster paths are held to.
  static std::vector<double> BlurReference(std::span<const double> data, int32_t width, int32_t height,
                                           int32_t channels, double sigma);

  // Twins of the two passes that this binary holds and this processor runs, widest first; the plain
  // generic one is always last. Blur uses the widest within the instruction-set cap (Twins.h), the one
  // ChosenPasses gives; tests run every one.
  static const std::vector<const BlurPasses*>& AvailablePasses();
  static const BlurPasses& ChosenPasses();
  // Blur and BlurRect through the given twin instead of the chosen one (tests).
  static std::vector<double> BlurWith(const BlurPasses& passes, std::span<const double> data, int32_t width,
                                      int32_t height, int32_t channels, double sigma);
  static void BlurRectWith(const BlurPasses& passes, std::span<const double> in, std::span<double> out,
                           std::span<double> scratch, int32_t width, int32_t height, int32_t channels,
                           double sigma, PixelRect rect);
};

}  // namespace Quorvel::Core::Imaging
