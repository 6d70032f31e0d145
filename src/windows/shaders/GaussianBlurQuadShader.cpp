/*
 * Sets up the four-element vertical blur pass for processor devices. Serves decides whether an
 * image shape fits, the constructor turns a pixel rectangle into element and quad ranges, and
 * Threads sizes the dispatch.
 */
#include "windows/shaders/GaussianBlurQuadShader.h"

#include "GaussianBlurQuadShader.spv.h"
#include "GaussianBlurQuadShader.texel.spv.h"

namespace Quorvel::Windows::Shaders {

bool GaussianBlurQuadShader::Serves(int32_t width, int32_t channels) {
  // The product is taken in 64 bits so wide rows cannot overflow; e.g. width 10 with 3 channels
  // gives 30 elements, not a multiple of 4, so the shape is refused.
  return width > 0 && channels > 0 && (int64_t{width} * channels) % 4 == 0;
}

GaussianBlurQuadShader::GaussianBlurQuadShader(const Gpu::Buffer& weights, const Gpu::Buffer& src,
                                               const Gpu::Buffer& dst, int32_t width, int32_t height,
                                               int32_t channels, int32_t r, Core::Imaging::PixelRect rect)
    : weights(weights), src(src), dst(dst) {
  parameters.height = height;
  parameters.r = r;
  parameters.quadsPerRow = static_cast<int32_t>(int64_t{width} * channels / 4);
  parameters.elemStart = rect.x0 * channels;
  parameters.elemEnd = rect.x1 * channels;
  parameters.quadStart = parameters.elemStart / 4;
  // Rounds the end up to a whole quad; e.g. 3 channels, x0 1, x1 3 give elements [3, 9), quadStart
  // 0 and quadCount 3, while elemStart and elemEnd keep writes inside the rectangle.
  parameters.quadCount = (parameters.elemEnd + 3) / 4 - parameters.quadStart;
  parameters.rowStart = rect.y0;
  parameters.rowEnd = rect.y1;
}

int64_t GaussianBlurQuadShader::Threads() const {
  // One thread per kRows-row segment per quad, rounding up; rows [0, 20) give 3 segments.
  const int64_t segments = (int64_t{parameters.rowEnd} - parameters.rowStart + kRows - 1) / kRows;
  return segments * parameters.quadCount;
}

const Gpu::ShaderProgram& GaussianBlurQuadShader::Program() {
  // The source is read four words at a time: a storage buffer of vec4, or in the texel form texels of four
  // words.
  static const Gpu::ShaderProgram program{"GaussianBlurQuadShader", kGaussianBlurQuadShaderSpirv,      2, 1,
                                          sizeof(Parameters),       kGaussianBlurQuadShaderTexelSpirv, 1};
  return program;
}

}  // namespace Quorvel::Windows::Shaders
