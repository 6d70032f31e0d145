/*
 * Builds the GPU program behind RelightShader, once, from its two SPIR-V forms and its
 * parameter-block size.
 */
#include "windows/shaders/RelightShader.h"

#include "RelightShader.spv.h"
#include "RelightShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& RelightShader::Program() {
  // The 4 and 1 together match the five buffers of Buffers().
  static const Gpu::ShaderProgram program{"RelightShader",    kRelightShaderSpirv,     4, 1,
                                          sizeof(Parameters), kRelightShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
