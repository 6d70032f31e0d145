/*
 * Builds the GPU program behind FinValleyShader, once, from its two SPIR-V forms and its 44-byte
 * parameter size.
 */
#include "windows/shaders/FinValleyShader.h"

#include "FinValleyShader.spv.h"
#include "FinValleyShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinValleyShader::Program() {
  // Every call after the first returns this same object by reference.
  static const Gpu::ShaderProgram program{"FinValleyShader",  kFinValleyShaderSpirv,     2, 1,
                                          sizeof(Parameters), kFinValleyShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
