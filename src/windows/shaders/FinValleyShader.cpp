#include "windows/shaders/FinValleyShader.h"

#include "FinValleyShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& FinValleyShader::Program() {
  static const Gpu::ShaderProgram program{"FinValleyShader", kFinValleyShaderSpirv, 0, 3, sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
