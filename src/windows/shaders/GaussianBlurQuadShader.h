#pragma once
#include <cstddef>

#include "core/imaging/PixelRect.h"
#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// The vertical pass of GaussianBlurShader for processor devices, on images whose rows hold a multiple of four
// elements: each thread finishes four neighbouring elements in kRows neighbouring rows, moving four words per
// load and store; the same result, element for element. Written on the whole image (Threads) or on a
// rectangle (Confine), with taps across the whole image either way; any radius.
struct GaussianBlurQuadShader {
  // As in the shader.
  static constexpr int32_t kRows = 8;

  struct Parameters {
    ShaderExtents extents;
    int32_t height = 0;
    int32_t r = 0;
    int32_t quadsPerRow = 0;
    int32_t quadStart = 0;  // first quad of a row the window touches
    int32_t quadCount = 0;
    int32_t elemStart = 0;  // elements [elemStart, elemEnd) of each row are written
    int32_t elemEnd = 0;
    int32_t rowStart = 0;  // rows [rowStart, rowEnd) are written
    int32_t rowEnd = 0;
  };

  const Gpu::Buffer& weights;
  const Gpu::Buffer& src;
  const Gpu::Buffer& dst;
  Parameters parameters;

  // Whether the pass serves an image of this shape: rows of a multiple of four elements.
  static bool Serves(int32_t width, int32_t channels);
  // The pass over `rect` (non-empty, inside a width x height image of `channels` channels that Serves) with
  // radius r; Threads() gives the thread count to dispatch.
  GaussianBlurQuadShader(const Gpu::Buffer& weights, const Gpu::Buffer& src, const Gpu::Buffer& dst,
                         int32_t width, int32_t height, int32_t channels, int32_t r,
                         Core::Imaging::PixelRect rect);
  int64_t Threads() const;

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&weights, &src, &dst}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(GaussianBlurQuadShader::Parameters, height) == 12);
static_assert(offsetof(GaussianBlurQuadShader::Parameters, quadCount) == 28);
static_assert(offsetof(GaussianBlurQuadShader::Parameters, rowEnd) == 44);
static_assert(sizeof(GaussianBlurQuadShader::Parameters) == 48);

}  // namespace Quorvel::Windows::Shaders
