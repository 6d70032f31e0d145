#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// Backward warp of an RGB image by a mapW x mapH displacement field (frame-normalised dx, dy
// interleaved), as byte levels in int32 elements.
struct MorphWarpShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t mapW = 0;
    int32_t mapH = 0;
    int32_t W = 0;
    int32_t H = 0;
  };

  const Gpu::Buffer& field;
  const Gpu::Buffer& src;
  const Gpu::Buffer& output;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&field, &src, &output}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(MorphWarpShader::Parameters, mapW) == 12);
static_assert(offsetof(MorphWarpShader::Parameters, mapH) == 16);
static_assert(offsetof(MorphWarpShader::Parameters, W) == 20);
static_assert(offsetof(MorphWarpShader::Parameters, H) == 24);
static_assert(sizeof(MorphWarpShader::Parameters) == 28);

}  // namespace Quorvel::Windows::Shaders
