#include "windows/shaders/FinLumaShader.h"

#include "FinLumaShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinLumaShader::Program() {
  static const Gpu::ShaderProgram program{"FinLumaShader", kFinLumaShaderSpirv, 0, 2, sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
