#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// L[i] = luma of src pixel i.
struct FinLumaShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t n = 0;
  };

  const Gpu::Buffer& src;
  const Gpu::Buffer& L;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 2> Buffers() const { return {&src, &L}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinLumaShader::Parameters, n) == 12);
static_assert(sizeof(FinLumaShader::Parameters) == 16);

}  // namespace Quorvel::Windows::Shaders
