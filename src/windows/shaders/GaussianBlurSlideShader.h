#pragma once
#include <cstddef>

#include "core/imaging/PixelRect.h"
#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// The blur pass of GaussianBlurShader for processor devices: each thread finishes kPerThread neighbouring
// positions of a line from a window slid along the taps, reading each value from the buffer once, with
// neighbouring threads on neighbouring elements; the same result, element for element. Written on the whole
// image (Threads) or on a rectangle (Confine), with taps across the whole image either way; any radius.
struct GaussianBlurSlideShader {
  // As in the shader.
  static constexpr int32_t kPerThread = 16;

  struct Parameters {
    ShaderExtents extents;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t r = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t segments = 0;   // kPerThread-position segments over [posStart, posEnd)
    int32_t lineStart = 0;  // first row (horizontal pass) or column (vertical pass) written
    int32_t lineCount = 0;
    int32_t posStart = 0;  // first column (horizontal) or row (vertical) written
    int32_t posEnd = 0;    // one past the last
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

static_assert(offsetof(GaussianBlurSlideShader::Parameters, width) == 12);
static_assert(offsetof(GaussianBlurSlideShader::Parameters, r) == 24);
static_assert(offsetof(GaussianBlurSlideShader::Parameters, dy) == 32);
static_assert(offsetof(GaussianBlurSlideShader::Parameters, segments) == 36);
static_assert(offsetof(GaussianBlurSlideShader::Parameters, posEnd) == 52);
static_assert(sizeof(GaussianBlurSlideShader::Parameters) == 56);

}  // namespace Quorvel::Windows::Shaders
