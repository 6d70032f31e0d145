#include "windows/shaders/FinUnsharpShader.h"

#include "FinUnsharpShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinUnsharpShader::Program() {
  static const Gpu::ShaderProgram program{"FinUnsharpShader", kFinUnsharpShaderSpirv, 0, 3,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
