#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// Per-pixel relight from the 78-value parameter array u: face treatments, grade and hair tone, over a
// window of the frame followed by grey levels that take the grade alone.
struct RelightShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t W = 0;
    int32_t H = 0;
    int32_t hairDim = 0;
    int32_t skinDim = 0;
    // The window's pixels come first, row by row; the elements after them are grey levels.
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t winW = 0;
    int32_t winCount = 0;
  };

  const Gpu::Buffer& src;
  const Gpu::Buffer& hair;
  const Gpu::Buffer& skin;
  const Gpu::Buffer& u;
  const Gpu::Buffer& output;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 5> Buffers() const { return {&src, &hair, &skin, &u, &output}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(RelightShader::Parameters, W) == 12);
static_assert(offsetof(RelightShader::Parameters, H) == 16);
static_assert(offsetof(RelightShader::Parameters, hairDim) == 20);
static_assert(offsetof(RelightShader::Parameters, skinDim) == 24);
static_assert(offsetof(RelightShader::Parameters, x0) == 28);
static_assert(offsetof(RelightShader::Parameters, winCount) == 40);
static_assert(sizeof(RelightShader::Parameters) == 44);

}  // namespace Quorvel::Windows::Shaders
