#pragma once
#include <cstddef>

#include "core/imaging/PixelRect.h"
#include "windows/shaders/ShaderFrame.h"

namespace Quorvel::Windows::Shaders {

// GaussianBlurTileShader's pass written only on a rectangle of the image; every element written equals that
// pass's element (its taps still reach across the whole image, clamped at the image's edges). Radii up to
// kMaxRadius.
struct FinBlurRectShader {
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
    int32_t lineStart = 0;  // first row (horizontal pass) or column (vertical pass)
    int32_t posStart = 0;   // first column (horizontal) or row (vertical) written
    int32_t posEnd = 0;     // one past the last
  };

  const Gpu::Buffer& weights;
  const Gpu::Buffer& src;
  const Gpu::Buffer& dst;
  Parameters parameters;

  // Sets the pass to write `rect` (non-empty, inside the image) and gives the thread count to dispatch.
  int64_t Confine(Core::Imaging::PixelRect rect);

  std::array<const Gpu::Buffer*, 3> Buffers() const { return {&weights, &src, &dst}; }
  static const Gpu::ShaderProgram& Program();
};

static_assert(offsetof(FinBlurRectShader::Parameters, width) == 12);
static_assert(offsetof(FinBlurRectShader::Parameters, segments) == 36);
static_assert(offsetof(FinBlurRectShader::Parameters, posEnd) == 48);
static_assert(sizeof(FinBlurRectShader::Parameters) == 52);

}  // namespace Quorvel::Windows::Shaders
