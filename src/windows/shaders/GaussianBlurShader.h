#pragma once
#include <cstddef>

#include "core/imaging/PixelRect.h"
#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// One pass of a separable blur: dst = src blurred along (dx, dy) with 2r + 1 normalised weights, edges
// clamped, per channel of an interleaved plane.
struct GaussianBlurShader {
  struct Parameters {
    ShaderExtents extents;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t r = 0;
    int32_t dx = 0;
    int32_t dy = 0;
  };

  const Gpu::Buffer& weights;
  const Gpu::Buffer& src;
  const Gpu::Buffer& dst;
  Parameters parameters;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&weights, &src, &dst}; }
  static const Gpu::ShaderProgram& Program();
};

// Any of the blur passes (their parameter blocks all begin as GaussianBlurShader's) set up to blur src into
// dst along (1, 0) or (0, 1) with the 2r + 1 weights.
template <class Pass>
Pass BlurLinePass(const Gpu::Buffer& weights, const Gpu::Buffer& src, const Gpu::Buffer& dst, int32_t width,
                  int32_t height, int32_t channels, int32_t r, bool horizontal) {
  Pass pass{weights, src, dst, {}};
  pass.parameters.width = width;
  pass.parameters.height = height;
  pass.parameters.channels = channels;
  pass.parameters.r = r;
  pass.parameters.dx = horizontal ? 1 : 0;
  pass.parameters.dy = horizontal ? 0 : 1;
  return pass;
}

// Records one blur pass of src into dst along (dx, dy) = (1, 0) or (0, 1) with the 2r + 1 weights: on a
// processor device by quads for columns of rows that hold whole quads (GaussianBlurQuadShader), else from a
// sliding window (GaussianBlurSlideShader); elsewhere through workgroup memory (GaussianBlurTileShader) when r
// allows, else the plain pass.
void RecordBlurPass(Gpu::ComputeContext& context, const Gpu::Buffer& weights, const Gpu::Buffer& src,
                    const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels, int32_t r,
                    bool horizontal);

// Records that pass written on `rect` only (non-empty, inside the image), each written element equal to the
// whole pass's: on a processor device by quads or from a sliding window, as RecordBlurPass chooses, elsewhere
// through workgroup memory (GaussianBlurTileShader, r up to its kMaxRadius).
void RecordBlurRectPass(Gpu::ComputeContext& context, const Gpu::Buffer& weights, const Gpu::Buffer& src,
                        const Gpu::Buffer& dst, int32_t width, int32_t height, int32_t channels, int32_t r,
                        bool horizontal, Core::Imaging::PixelRect rect);

static_assert(offsetof(GaussianBlurShader::Parameters, width) == 12);
static_assert(offsetof(GaussianBlurShader::Parameters, height) == 16);
static_assert(offsetof(GaussianBlurShader::Parameters, channels) == 20);
static_assert(offsetof(GaussianBlurShader::Parameters, r) == 24);
static_assert(offsetof(GaussianBlurShader::Parameters, dx) == 28);
static_assert(offsetof(GaussianBlurShader::Parameters, dy) == 32);
static_assert(sizeof(GaussianBlurShader::Parameters) == 36);

}  // namespace Quorvel::Windows::Shaders
