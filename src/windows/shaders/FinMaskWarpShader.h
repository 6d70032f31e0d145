#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// The canonical mask carried into the frame through the transform, quantised to multiples of 1/255; taps
// outside the square count as 0. Written on a window of the frame (n pixels).
struct FinMaskWarpShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t dim = 0;
    int32_t W = 0;
    int32_t H = 0;
    float a = 0;
    float b = 0;
    float c = 0;
    float d = 0;
    float tx = 0;
    float ty = 0;
    int32_t n = 0;
    PixelWindow window;
  };

  const Gpu::Buffer& canon;
  const Gpu::Buffer& mask;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 2> Buffers() const { return {&canon, &mask}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinMaskWarpShader::Parameters, dim) == 12);
static_assert(offsetof(FinMaskWarpShader::Parameters, W) == 16);
static_assert(offsetof(FinMaskWarpShader::Parameters, H) == 20);
static_assert(offsetof(FinMaskWarpShader::Parameters, a) == 24);
static_assert(offsetof(FinMaskWarpShader::Parameters, b) == 28);
static_assert(offsetof(FinMaskWarpShader::Parameters, c) == 32);
static_assert(offsetof(FinMaskWarpShader::Parameters, d) == 36);
static_assert(offsetof(FinMaskWarpShader::Parameters, tx) == 40);
static_assert(offsetof(FinMaskWarpShader::Parameters, ty) == 44);
static_assert(offsetof(FinMaskWarpShader::Parameters, n) == 48);
static_assert(offsetof(FinMaskWarpShader::Parameters, window) == 52);
static_assert(sizeof(FinMaskWarpShader::Parameters) == 68);

}  // namespace Quorvel::Windows::Shaders
