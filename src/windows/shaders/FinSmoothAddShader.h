#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// img += mask * c * gain in every channel, c = corrS (less corrB * broadK when useBroad), rounded and
// clamped; for the pixels i of a window (n of them).
struct FinSmoothAddShader {
  struct Parameters {
    ShaderExtents extents;
    float gain = 0;
    float broadK = 0;
    int32_t useBroad = 0;
    int32_t n = 0;
    PixelWindow window;
  };

  const Gpu::Buffer& img;
  const Gpu::Buffer& mask;
  const Gpu::Buffer& corrS;
  const Gpu::Buffer& corrB;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 4> Buffers() const { return {&mask, &corrS, &corrB, &img}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinSmoothAddShader::Parameters, gain) == 12);
static_assert(offsetof(FinSmoothAddShader::Parameters, broadK) == 16);
static_assert(offsetof(FinSmoothAddShader::Parameters, useBroad) == 20);
static_assert(offsetof(FinSmoothAddShader::Parameters, n) == 24);
static_assert(offsetof(FinSmoothAddShader::Parameters, window) == 28);
static_assert(sizeof(FinSmoothAddShader::Parameters) == 44);

}  // namespace Quorvel::Windows::Shaders
