/*
 * Declares the blend of a current mask with a shifted previous one: prev and current are read and
 * output is written. The asserts below fix the layout of its parameter block.
 */
#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// output[i] = current[i]*(1 - factor) + prev[shifted]*factor; prev moved by (shiftX, shiftY), edges repeated.
struct MaskEmaShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t width = 0;
    int32_t height = 0;
    // The weight of the previous mask; e.g. factor 0.25 with current 100 and prev 200 gives 125,
    // and factor 0 passes current through.
    float factor = 0;
    // Pixel offsets applied to prev; reads that fall past an edge repeat the edge pixel.
    int32_t shiftX = 0;
    int32_t shiftY = 0;
  };

  const Gpu::Buffer& prev;
  const Gpu::Buffer& current;
  const Gpu::Buffer& output;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&prev, &current, &output}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(MaskEmaShader::Parameters, width) == 12);
static_assert(offsetof(MaskEmaShader::Parameters, height) == 16);
static_assert(offsetof(MaskEmaShader::Parameters, factor) == 20);
static_assert(offsetof(MaskEmaShader::Parameters, shiftX) == 24);
static_assert(offsetof(MaskEmaShader::Parameters, shiftY) == 28);
static_assert(sizeof(MaskEmaShader::Parameters) == 32);

}  // namespace Quorvel::Windows::Shaders
