#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// Puts the de-aged canonical face into the frame: the masked residual (deaged - aligned - bias), sampled
// through the frame-to-canonical transform, added at strength amount. Mask taps outside the square count as
// 0.
struct DeageFusedShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t W = 0;
    int32_t H = 0;
    int32_t dim = 0;
    float a = 0;
    float b = 0;
    float c = 0;
    float d = 0;
    float tx = 0;
    float ty = 0;
    float biasR = 0;
    float biasG = 0;
    float biasB = 0;
    float amount = 0;
    // The rectangle dispatched: rw columns from (x0, y0), as many rows as the element count fills.
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t rw = 0;
  };

  const Gpu::Buffer& frame;
  const Gpu::Buffer& deaged;
  const Gpu::Buffer& aligned;
  const Gpu::Buffer& maskB;
  const Gpu::Buffer& output;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 5> Buffers() const { return {&frame, &deaged, &aligned, &maskB, &output}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(DeageFusedShader::Parameters, W) == 12);
static_assert(offsetof(DeageFusedShader::Parameters, H) == 16);
static_assert(offsetof(DeageFusedShader::Parameters, dim) == 20);
static_assert(offsetof(DeageFusedShader::Parameters, a) == 24);
static_assert(offsetof(DeageFusedShader::Parameters, b) == 28);
static_assert(offsetof(DeageFusedShader::Parameters, c) == 32);
static_assert(offsetof(DeageFusedShader::Parameters, d) == 36);
static_assert(offsetof(DeageFusedShader::Parameters, tx) == 40);
static_assert(offsetof(DeageFusedShader::Parameters, ty) == 44);
static_assert(offsetof(DeageFusedShader::Parameters, biasR) == 48);
static_assert(offsetof(DeageFusedShader::Parameters, biasG) == 52);
static_assert(offsetof(DeageFusedShader::Parameters, biasB) == 56);
static_assert(offsetof(DeageFusedShader::Parameters, amount) == 60);
static_assert(offsetof(DeageFusedShader::Parameters, x0) == 64);
static_assert(offsetof(DeageFusedShader::Parameters, rw) == 72);
static_assert(sizeof(DeageFusedShader::Parameters) == 76);

}  // namespace Quorvel::Windows::Shaders
