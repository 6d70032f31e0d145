#include "windows/shaders/MorphWarpShader.h"

#include "MorphWarpShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& MorphWarpShader::Program() {
  static const Gpu::ShaderProgram program{"MorphWarpShader", kMorphWarpShaderSpirv, 2, 1, sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
