/*
 * Builds the one GPU program behind FinLumaShader, from its buffer and texel SPIR-V forms and the
 * size of its parameter block.
 */
#include "windows/shaders/FinLumaShader.h"

#include "FinLumaShader.spv.h"
#include "FinLumaShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinLumaShader::Program() {
  // A function-local static, built on the first call and returned by reference to every later
  // Record or DispatchOnce.
  static const Gpu::ShaderProgram program{"FinLumaShader",    kFinLumaShaderSpirv,     1, 1,
                                          sizeof(Parameters), kFinLumaShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
