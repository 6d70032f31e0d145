#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// Backward warp of an RGB image by a mapW x mapH displacement field (frame-normalised dx, dy
// interleaved), as byte levels in int32 elements, over a rectangle of the frame from a part of it.
struct MorphWarpShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t mapW = 0;
    int32_t mapH = 0;
    int32_t W = 0;
    int32_t H = 0;
    // The pixels warped: winW x winH from (winX0, winY0), one element each, written in that rectangle's
    // order.
    int32_t winX0 = 0;
    int32_t winY0 = 0;
    int32_t winW = 0;
    int32_t winH = 0;
    // The part of the frame that src holds, srcW x srcH from (srcX0, srcY0).
    int32_t srcX0 = 0;
    int32_t srcY0 = 0;
    int32_t srcW = 0;
    int32_t srcH = 0;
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
static_assert(offsetof(MorphWarpShader::Parameters, winX0) == 28);
static_assert(offsetof(MorphWarpShader::Parameters, srcH) == 56);
static_assert(sizeof(MorphWarpShader::Parameters) == 60);

}  // namespace Quorvel::Windows::Shaders
