/*
 * Builds the GPU program behind FinSmoothAddShader, once per process, from its two SPIR-V forms
 * and its parameter-block size.
 */
#include "windows/shaders/FinSmoothAddShader.h"

#include "FinSmoothAddShader.spv.h"
#include "FinSmoothAddShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinSmoothAddShader::Program() {
  // The 3 and 1 together match the four buffers Buffers() lists, where img, the one updated, comes
  // last.
  static const Gpu::ShaderProgram program{"FinSmoothAddShader", kFinSmoothAddShaderSpirv,     3, 1,
                                          sizeof(Parameters),   kFinSmoothAddShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
