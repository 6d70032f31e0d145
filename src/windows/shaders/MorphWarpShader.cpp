/*
 * Builds the GPU program behind MorphWarpShader, once, from its two SPIR-V forms and the size of
 * its 60-byte parameter block.
 */
#include "windows/shaders/MorphWarpShader.h"

#include "MorphWarpShader.spv.h"
#include "MorphWarpShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& MorphWarpShader::Program() {
  // Static, so every later call shares this program.
  static const Gpu::ShaderProgram program{"MorphWarpShader",  kMorphWarpShaderSpirv,     2, 1,
                                          sizeof(Parameters), kMorphWarpShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
