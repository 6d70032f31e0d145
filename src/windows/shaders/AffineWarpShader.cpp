/*
 * Supplies the affine warp shader's program, built from its two compiled images and the size of
 * Parameters.
 */
#include "windows/shaders/AffineWarpShader.h"

#include "AffineWarpShader.spv.h"
#include "AffineWarpShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& AffineWarpShader::Program() {
  // As a function-local static, it is built once, thread-safely, on the first call.
  static const Gpu::ShaderProgram program{"AffineWarpShader", kAffineWarpShaderSpirv,     1, 1,
                                          sizeof(Parameters), kAffineWarpShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
