/*
 * Declares the valley pass: L and Lb are read and corr is written. Its parameter block has a byte
 * layout that the asserts below pin to the shader's.
 */
#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// corr[i] = min(max(Lb - L, 0), cap) * clamp((L - darkFloor) * invRange, 0, 1), for the pixels i of a window
// (n of them).
struct FinValleyShader {
  struct Parameters {
    ShaderExtents extents;
    float cap = 0;
    float darkFloor = 0;
    // A multiplier in place of a division; e.g. darkFloor 20 and invRange 0.1 give weight 0.5 at L
    // 25, and L 35 clamps to 1.
    float invRange = 0;
    int32_t n = 0;
    PixelWindow window;
  };

  const Gpu::Buffer& L;
  const Gpu::Buffer& Lb;
  const Gpu::Buffer& corr;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&L, &Lb, &corr}; }
  static const Gpu::ShaderProgram& Program();
};

// Offsets start at 12 because ShaderExtents fills the first 12 bytes.
static_assert(offsetof(FinValleyShader::Parameters, cap) == 12);
static_assert(offsetof(FinValleyShader::Parameters, darkFloor) == 16);
static_assert(offsetof(FinValleyShader::Parameters, invRange) == 20);
static_assert(offsetof(FinValleyShader::Parameters, n) == 24);
static_assert(offsetof(FinValleyShader::Parameters, window) == 28);
static_assert(sizeof(FinValleyShader::Parameters) == 44);

}  // namespace Quorvel::Windows::Shaders
