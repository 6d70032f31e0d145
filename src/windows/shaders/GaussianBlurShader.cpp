#include "windows/shaders/GaussianBlurShader.h"

#include "GaussianBlurShader.spv.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& GaussianBlurShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurShader", kGaussianBlurShaderSpirv, 1, 2,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
