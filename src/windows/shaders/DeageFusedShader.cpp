/*
 * Supplies the fused de-age shader's program, built once on the first call from its two compiled
 * images and the size of Parameters.
 */
#include "windows/shaders/DeageFusedShader.h"

#include "DeageFusedShader.spv.h"
#include "DeageFusedShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& DeageFusedShader::Program() {
  static const Gpu::ShaderProgram program{"DeageFusedShader", kDeageFusedShaderSpirv,     4, 1,
                                          sizeof(Parameters), kDeageFusedShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
