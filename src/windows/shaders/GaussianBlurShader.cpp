#include "windows/shaders/GaussianBlurShader.h"

#include "GaussianBlurShader.spv.h"
#include "windows/shaders/GaussianBlurSlideShader.h"
#include "windows/shaders/GaussianBlurTileShader.h"

namespace Quorvel::Windows::Shaders {

const Gpu::ShaderProgram& GaussianBlurShader::Program() {
  static const Gpu::ShaderProgram program{"GaussianBlurShader", kGaussianBlurShaderSpirv, 1, 2,
                                          sizeof(Parameters)};
  return program;
}

void RecordBlurPass(Gpu::ComputeContext& context, const Gpu::Buffer& weights, const Gpu::Buffer& src,
                    const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels, int32_t r,
                    bool horizontal) {
  const int64_t count = static_cast<int64_t>(width) * height * channels;
  if (context.Owner().IsCpu()) {
    // A processor device runs each thread's reads one lane at a time: workgroup memory only doubles them.
    GaussianBlurSlideShader slide{weights, src, dst, {}};
    slide.parameters.width = width;
    slide.parameters.height = height;
    slide.parameters.channels = channels;
    slide.parameters.r = r;
    slide.parameters.dx = horizontal ? 1 : 0;
    slide.parameters.dy = horizontal ? 0 : 1;
    const int64_t threads = slide.Threads();
    if (count > 0 && r >= 0 && threads <= Gpu::kMaxElements) {
      Record(context, slide, threads);
      return;
    }
  } else if (r <= GaussianBlurTileShader::kMaxRadius) {
    GaussianBlurTileShader tiled{weights, src, dst, {}};
    tiled.parameters.width = width;
    tiled.parameters.height = height;
    tiled.parameters.channels = channels;
    tiled.parameters.r = r;
    tiled.parameters.dx = horizontal ? 1 : 0;
    tiled.parameters.dy = horizontal ? 0 : 1;
    const int64_t threads = tiled.Threads();
    // Partial segments round the thread count up; beyond the runner's limit the plain pass serves.
    if (count > 0 && threads <= Gpu::kMaxElements) {
      Record(context, tiled, threads);
      return;
    }
  }
  GaussianBlurShader plain{weights, src, dst, {}};
  plain.parameters.width = width;
  plain.parameters.height = height;
  plain.parameters.channels = channels;
  plain.parameters.r = r;
  plain.parameters.dx = horizontal ? 1 : 0;
  plain.parameters.dy = horizontal ? 0 : 1;
  Record(context, plain, count);
}

}  // namespace Quorvel::Windows::Shaders
