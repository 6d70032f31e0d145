/*
 * Chooses which of the four blur-pass shaders records a pass, by device kind and image shape, and
 * builds the plain pass's program. RecordBlurPass tries the faster passes first and falls back to
 * the plain one, which takes one thread per element. RecordBlurRectPass makes the same kind of
 * choice but has no such fallback.
 */
#include "windows/shaders/GaussianBlurShader.h"

#include "GaussianBlurShader.spv.h"
#include "GaussianBlurShader.texel.spv.h"
#include "windows/shaders/GaussianBlurQuadShader.h"
#include "windows/shaders/GaussianBlurSlideShader.h"
#include "windows/shaders/GaussianBlurTileShader.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& GaussianBlurShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurShader", kGaussianBlurShaderSpirv,     2, 1,
                                          sizeof(Parameters),   kGaussianBlurShaderTexelSpirv};
  return program;
}

void RecordBlurPass(Gpu::ComputeContext& context, const Gpu::Buffer& weights, const Gpu::Buffer& src,
                    const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels, int32_t r,
                    bool horizontal) {
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  if (context.Owner().IsCpu()) {
    // The quad pass serves only vertical passes on rows of whole quads; when its threads exceed
    // the runner's limit, the sliding pass is tried next.
    if (!horizontal && count > 0 && r >= 0 && GaussianBlurQuadShader::Serves(width, channels)) {
      const GaussianBlurQuadShader quads(weights, src, dst, width, height, channels, r,
                                         {0, 0, width, height});
      if (quads.Threads() <= Gpu::kMaxElements) {
        Record(context, quads, quads.Threads());
        return;
      }
    }
    // A processor device runs each thread's reads one lane at a time: workgroup memory only doubles them.
    auto slide =
        BlurLinePass<GaussianBlurSlideShader>(weights, src, dst, width, height, channels, r, horizontal);
    const int64_t threads = slide.Threads();
    // Empty images and negative radii skip this pass too; when it is also over the limit, the
    // plain pass below serves.
    if (count > 0 && r >= 0 && threads <= Gpu::kMaxElements) {
      Record(context, slide, threads);
      return;
    }
  } else if (r <= GaussianBlurTileShader::kMaxRadius) {
    auto tiled =
        BlurLinePass<GaussianBlurTileShader>(weights, src, dst, width, height, channels, r, horizontal);
    const int64_t threads = tiled.Threads();
    // Partial segments round the thread count up; beyond the runner's limit the plain pass serves.
    if (count > 0 && threads <= Gpu::kMaxElements) {
      Record(context, tiled, threads);
      return;
    }
  }
  auto plain = BlurLinePass<GaussianBlurShader>(weights, src, dst, width, height, channels, r, horizontal);
  // count is width * height * channels, taken in 64 bits: one thread per element.
  Record(context, plain, count);
}

void RecordBlurRectPass(Gpu::ComputeContext& context, const Gpu::Buffer& weights, const Gpu::Buffer& src,
                        const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels, int32_t r,
                        bool horizontal, Core::Imaging::PixelRect rect) {
  if (context.Owner().IsCpu()) {
    // Unlike RecordBlurPass, there is no thread-limit check and no plain fallback here.
    if (!horizontal && GaussianBlurQuadShader::Serves(width, channels)) {
      const GaussianBlurQuadShader quads(weights, src, dst, width, height, channels, r, rect);
      Record(context, quads, quads.Threads());
      return;
    }
    auto slide =
        BlurLinePass<GaussianBlurSlideShader>(weights, src, dst, width, height, channels, r, horizontal);
    // Confine runs as an argument, so the window is set in parameters before Record reads them.
    Record(context, slide, slide.Confine(rect));
    return;
  }
  auto tiled =
      BlurLinePass<GaussianBlurTileShader>(weights, src, dst, width, height, channels, r, horizontal);
  Record(context, tiled, tiled.Confine(rect));
}

}  // namespace Quorvel::Windows::Shaders
