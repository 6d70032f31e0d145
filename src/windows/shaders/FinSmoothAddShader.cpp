#include "windows/shaders/FinSmoothAddShader.h"

#include "FinSmoothAddShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinSmoothAddShader::Program() {
  static const Gpu::ShaderProgram program{"FinSmoothAddShader", kFinSmoothAddShaderSpirv, 0, 4,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
