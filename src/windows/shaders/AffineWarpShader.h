#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// Affine resampling of an RGB image: output pixel (x, y) takes the clamped bilinear sample of src at
// (a x + b y + tx, c x + d y + ty), as byte levels in int32 elements.
struct AffineWarpShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t srcW = 0;
    int32_t srcH = 0;
    int32_t dstW = 0;
    int32_t dstH = 0;
    float a = 0;
    float b = 0;
    float c = 0;
    float d = 0;
    float tx = 0;
    float ty = 0;
  };

  const Gpu::Buffer& src;
  const Gpu::Buffer& output;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 2> Buffers() const { return {&src, &output}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(AffineWarpShader::Parameters, srcW) == 12);
static_assert(offsetof(AffineWarpShader::Parameters, srcH) == 16);
static_assert(offsetof(AffineWarpShader::Parameters, dstW) == 20);
static_assert(offsetof(AffineWarpShader::Parameters, dstH) == 24);
static_assert(offsetof(AffineWarpShader::Parameters, a) == 28);
static_assert(offsetof(AffineWarpShader::Parameters, b) == 32);
static_assert(offsetof(AffineWarpShader::Parameters, c) == 36);
static_assert(offsetof(AffineWarpShader::Parameters, d) == 40);
static_assert(offsetof(AffineWarpShader::Parameters, tx) == 44);
static_assert(offsetof(AffineWarpShader::Parameters, ty) == 48);
static_assert(sizeof(AffineWarpShader::Parameters) == 52);

}  // namespace Quorvel::Windows::Shaders
