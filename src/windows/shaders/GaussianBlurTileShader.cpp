#include "windows/shaders/GaussianBlurTileShader.h"

#include "GaussianBlurTileShader.spv.h"

namespace Quorvel::Windows::Shaders {

int64_t GaussianBlurTileShader::Threads() {
  const int64_t length = parameters.dx == 1 ? parameters.width : parameters.height;
  const int64_t lines = parameters.dx == 1 ? parameters.height : parameters.width;
  const int64_t segments = (length + kSegment - 1) / kSegment;
  parameters.segments = static_cast<int32_t>(segments);
  return segments * parameters.channels * lines * Gpu::kGroupSize;
}

const Gpu::ShaderProgram& GaussianBlurTileShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurTileShader", kGaussianBlurTileShaderSpirv, 1, 2,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
