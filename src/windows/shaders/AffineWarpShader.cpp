#include "windows/shaders/AffineWarpShader.h"

#include "AffineWarpShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& AffineWarpShader::Program() {
  static const Gpu::ShaderProgram program{"AffineWarpShader", kAffineWarpShaderSpirv, 1, 1,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
