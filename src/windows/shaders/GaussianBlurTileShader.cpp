/*
 * Turns a rectangle into the line and position ranges of the workgroup blur pass and counts its
 * threads; the program is built from a single SPIR-V form.
 */
#include "windows/shaders/GaussianBlurTileShader.h"

#include "GaussianBlurTileShader.spv.h"

namespace Quorvel::Windows::Shaders {

int64_t GaussianBlurTileShader::Threads() {
  return Confine({0, 0, parameters.width, parameters.height});
}

int64_t GaussianBlurTileShader::Confine(Core::Imaging::PixelRect rect) {
  const bool horizontal = parameters.dx == 1;
  parameters.lineStart = horizontal ? rect.y0 : rect.x0;
  parameters.posStart = horizontal ? rect.x0 : rect.y0;
  parameters.posEnd = horizontal ? rect.x1 : rect.y1;
  const int64_t lines = horizontal ? rect.Height() : rect.Width();
  const int64_t positions = parameters.posEnd - parameters.posStart;
  const int64_t segments = (positions + kSegment - 1) / kSegment;
  parameters.segments = static_cast<int32_t>(segments);
  // Each kSegment-position segment of each line and channel gets a whole group of Gpu::kGroupSize
  // threads; e.g. 3000 positions make 3 segments of 1024.
  return segments * parameters.channels * lines * Gpu::kGroupSize;
}

const Gpu::ShaderProgram& GaussianBlurTileShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurTileShader", kGaussianBlurTileShaderSpirv, 1, 2,
                                          sizeof(Parameters)};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
