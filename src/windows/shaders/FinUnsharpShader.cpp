/*
 * Builds the GPU program behind FinUnsharpShader, once, from its buffer and texel SPIR-V forms and
 * its parameter-block size.
 */
#include "windows/shaders/FinUnsharpShader.h"

#include "FinUnsharpShader.spv.h"
#include "FinUnsharpShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinUnsharpShader::Program() {
  // Static, so later calls get this same program; 2 and 1 together match the three buffers of
  // Buffers().
  static const Gpu::ShaderProgram program{"FinUnsharpShader", kFinUnsharpShaderSpirv,     2, 1,
                                          sizeof(Parameters), kFinUnsharpShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
