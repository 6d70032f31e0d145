#include "windows/shaders/GaussianBlurSlideShader.h"

#include "GaussianBlurSlideShader.spv.h"

namespace Quorvel::Windows::Shaders {

int64_t GaussianBlurSlideShader::Threads() {
  const int64_t length = parameters.dx == 1 ? parameters.width : parameters.height;
  const int64_t lines = parameters.dx == 1 ? parameters.height : parameters.width;
  const int64_t segments = (length + kPerThread - 1) / kPerThread;
  parameters.segments = static_cast<int32_t>(segments);
  return segments * parameters.channels * lines;
}

const Gpu::ShaderProgram& GaussianBlurSlideShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurSlideShader", kGaussianBlurSlideShaderSpirv, 1, 2,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
