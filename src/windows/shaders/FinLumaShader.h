#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// L[i] = luma of src pixel i, for the pixels i of a window (n of them).
struct FinLumaShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t n = 0;
    PixelWindow window;
  };

  const Gpu::Buffer& src;
  const Gpu::Buffer& L;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 2> Buffers() const { return {&src, &L}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinLumaShader::Parameters, n) == 12);
static_assert(offsetof(FinLumaShader::Parameters, window) == 16);
static_assert(sizeof(FinLumaShader::Parameters) == 32);

}  // namespace Quorvel::Windows::Shaders
