#pragma once
#include <cstddef>

#include "core/imaging/PixelRect.h"
#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// The blur pass of GaussianBlurShader, each group of 64 threads reading its segment of a line once through
// workgroup memory instead of loading every tap from the buffer, each thread finishing kPerThread
// neighbouring positions; the same result, element for element. Written on the whole image (Threads) or on a
// rectangle (Confine), with taps across the whole image either way; radii up to kMaxRadius.
struct GaussianBlurTileShader {
  // As in the shader.
  static constexpr int32_t kMaxRadius = 480;
  static constexpr int32_t kPerThread = 16;
  static constexpr int32_t kSegment = 64 * kPerThread;

  struct Parameters {
    ShaderExtents extents;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t r = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t segments = 0;   // kSegment-position segments over [posStart, posEnd)
    int32_t lineStart = 0;  // first row (horizontal pass) or column (vertical pass) written
    int32_t posStart = 0;   // first column (horizontal) or row (vertical) written
    int32_t posEnd = 0;     // one past the last
  };

  const Gpu::Buffer& weights;
  const Gpu::Buffer& src;
  const Gpu::Buffer& dst;
  Parameters parameters;

  // Sets the pass to write the whole image and gives the thread count to dispatch.
  int64_t Threads();
  // Sets the pass to write `rect` (non-empty, inside the image) and gives the thread count to dispatch.
  int64_t Confine(Core::Imaging::PixelRect rect);

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&weights, &src, &dst}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(GaussianBlurTileShader::Parameters, width) == 12);
static_assert(offsetof(GaussianBlurTileShader::Parameters, r) == 24);
static_assert(offsetof(GaussianBlurTileShader::Parameters, dy) == 32);
static_assert(offsetof(GaussianBlurTileShader::Parameters, segments) == 36);
static_assert(offsetof(GaussianBlurTileShader::Parameters, posEnd) == 48);
static_assert(sizeof(GaussianBlurTileShader::Parameters) == 52);

}  // namespace Quorvel::Windows::Shaders
