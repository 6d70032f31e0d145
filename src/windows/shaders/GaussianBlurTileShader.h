#pragma once
#include <cstddef>

#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// The blur pass of GaussianBlurShader, each group of 64 threads reading its segment of a line once through
// workgroup memory instead of loading every tap from the buffer, each thread finishing kPerThread
// neighbouring positions; the same result, element for element. Dispatched over Threads() threads; radii up
// to kMaxRadius.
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
    int32_t segments = 0;  // kSegment-position segments per line
  };

  const Gpu::Buffer& weights;
  const Gpu::Buffer& src;
  const Gpu::Buffer& dst;
  Parameters parameters;

  // Sets segments for the pass's line length and gives the thread count to dispatch.
  int64_t Threads();

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&weights, &src, &dst}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(GaussianBlurTileShader::Parameters, width) == 12);
static_assert(offsetof(GaussianBlurTileShader::Parameters, r) == 24);
static_assert(offsetof(GaussianBlurTileShader::Parameters, dy) == 32);
static_assert(offsetof(GaussianBlurTileShader::Parameters, segments) == 36);
static_assert(sizeof(GaussianBlurTileShader::Parameters) == 40);

}  // namespace Quorvel::Windows::Shaders
