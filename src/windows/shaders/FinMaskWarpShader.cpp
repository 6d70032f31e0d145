/*
 * Builds the one GPU program behind FinMaskWarpShader, pairing both SPIR-V forms with the size of
 * its 68-byte parameter block.
 */
#include "windows/shaders/FinMaskWarpShader.h"

#include "FinMaskWarpShader.spv.h"
#include "FinMaskWarpShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinMaskWarpShader::Program() {
  // Built on first use only; sizeof(Parameters) has to match the block the shader reads.
  static const Gpu::ShaderProgram program{"FinMaskWarpShader", kFinMaskWarpShaderSpirv,     1, 1,
                                          sizeof(Parameters),  kFinMaskWarpShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
