/*
 * Turns a rectangle into the line and position ranges of the sliding-window blur pass and counts
 * its threads: one per kPerThread-position segment, per channel, per line.
 */
#include "windows/shaders/GaussianBlurSlideShader.h"

#include "GaussianBlurSlideShader.spv.h"
#include "GaussianBlurSlideShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

int64_t GaussianBlurSlideShader::Threads() {
  // Writes the parameters just as Confine does, so calling it is what readies the pass for the
  // whole image.
  return Confine({0, 0, parameters.width, parameters.height});
}

int64_t GaussianBlurSlideShader::Confine(Core::Imaging::PixelRect rect) {
  const bool horizontal = parameters.dx == 1;
  parameters.lineStart = horizontal ? rect.y0 : rect.x0;
  parameters.lineCount = horizontal ? rect.Height() : rect.Width();
  parameters.posStart = horizontal ? rect.x0 : rect.y0;
  parameters.posEnd = horizontal ? rect.x1 : rect.y1;
  const int64_t positions = parameters.posEnd - parameters.posStart;
  // E.g. a horizontal pass over columns [5, 40) of rows [2, 4) with 3 channels: 35 positions make
  // 3 segments, and 3 * 3 * 2 = 18 threads.
  const int64_t segments = (positions + kPerThread - 1) / kPerThread;
  parameters.segments = static_cast<int32_t>(segments);
  return segments * parameters.channels * parameters.lineCount;
}

const Gpu::ShaderProgram& GaussianBlurSlideShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurSlideShader", kGaussianBlurSlideShaderSpirv,     2, 1,
                                          sizeof(Parameters),        kGaussianBlurSlideShaderTexelSpirv};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
