#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/imaging/RgbImage.h"
#include "core/pipeline/RetouchRows.h"
#include "core/pipeline/ScratchPlanes.h"

namespace Quorvel::Core::Pipeline {

// Skin smoothing: removes the band of detail between a fine and a coarse blur where a skin mask says
// there is skin, keeping the finest detail and the broad shading.
class Retouch {
 public:
  // mask is an n x n frame-normalised skin mask; the band is scaled by k times the mask value. k <= 0
  // gives a copy. With a backend the fine blur (and the base blur of frames up to 480 pixels wide) run
  // there. Without one, rows run in parallel and the blurs only where the mask can reach, the fine blur's
  // and the base's last steps inside the output rows; planes, when given, are kept from call to call.
  static Imaging::RgbImage Apply(const Imaging::RgbImage& image, std::span<const float> mask, int32_t n,
                                 double k, Backends::IComputeBackend* compute = nullptr,
                                 ScratchPlanes* planes = nullptr);
  // Apply through the given twin of its row pieces instead of the chosen one (tests).
  static Imaging::RgbImage ApplyWith(const RetouchRows& rows, const Imaging::RgbImage& image,
                                     std::span<const float> mask, int32_t n, double k,
                                     Backends::IComputeBackend* compute = nullptr,
                                     ScratchPlanes* planes = nullptr);
  // Apply without a backend as plain whole-frame loops on the calling thread: the reference the fast
  // path is held to.
  static Imaging::RgbImage ApplyReference(const Imaging::RgbImage& image, std::span<const float> mask,
                                          int32_t n, double k);
  // An approximate Gaussian blur: plain means over an eighth-resolution grid, blurred there with an
  // eighth of sigma on the processor, then upsampled bilinearly. Grid rows and frame rows in parallel.
  static std::vector<double> BaseBlurFast(std::span<const double> data, int32_t width, int32_t height,
                                          int32_t channels, double sigma);
  // BaseBlurFast as plain loops on the calling thread.
  static std::vector<double> BaseBlurFastReference(std::span<const double> data, int32_t width,
                                                   int32_t height, int32_t channels, double sigma);
  static double SampleMaskUv(std::span<const float> mask, int32_t n, double u, double v);
};

}  // namespace Quorvel::Core::Pipeline
