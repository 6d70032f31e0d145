#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// img = img + k * mask * (img - blur), rounded and clamped, for the pixels of a window (n of them).
struct FinUnsharpShader {
  struct Parameters {
    ShaderExtents extents;
    float k = 0;
    int32_t n = 0;
    PixelWindow window;
  };

  const Gpu::Buffer& img;
  const Gpu::Buffer& blur;
  const Gpu::Buffer& mask;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&blur, &mask, &img}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinUnsharpShader::Parameters, k) == 12);
static_assert(offsetof(FinUnsharpShader::Parameters, n) == 16);
static_assert(offsetof(FinUnsharpShader::Parameters, window) == 20);
static_assert(sizeof(FinUnsharpShader::Parameters) == 36);

}  // namespace Quorvel::Windows::Shaders
