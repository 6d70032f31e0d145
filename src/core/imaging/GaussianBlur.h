#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/backends/IComputeBackend.h"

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
};

}  // namespace Quorvel::Core::Imaging
