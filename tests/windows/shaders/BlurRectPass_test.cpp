// A blur pass confined to a rectangle, in each of its forms (tiled, sliding, and by quads for columns of rows
// that hold whole quads), must write, on that rectangle, exactly the plain whole-image pass's elements (taps
// reaching across the whole image, clamped at its edges), and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/RandomPlanes.h"
#include "support/TexelReads.h"
#include "windows/D3DComputeBackend.h"
#include "windows/shaders/GaussianBlurQuadShader.h"
#include "windows/shaders/GaussianBlurShader.h"
#include "windows/shaders/GaussianBlurSlideShader.h"
#include "windows/shaders/GaussianBlurTileShader.h"

namespace {

namespace Gpu = Quorvel::Platform::Gpu;
using Quorvel::Core::Imaging::PixelRect;
using Quorvel::Windows::D3DComputeBackend;
using Quorvel::Windows::Shaders::BlurLinePass;
using Quorvel::Windows::Shaders::GaussianBlurQuadShader;
using Quorvel::Windows::Shaders::GaussianBlurShader;
using Quorvel::Windows::Shaders::GaussianBlurSlideShader;
using Quorvel::Windows::Shaders::GaussianBlurTileShader;

enum class Form { Tiled, Sliding, SlidingTexelReads, Quads, QuadsTexelReads };

struct Case {
  int32_t w, h, channels, r;
  PixelRect rect;
};

// got holds want's elements on the case's rectangle and the sentinel everywhere else.
void ExpectOnRectangleOnly(const Case& c, const std::vector<float>& want, const std::vector<float>& got,
                           float sentinel) {
  int64_t wrong = 0;
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      for (int32_t ch = 0; ch < c.channels; ++ch) {
        const size_t i = (size_t(y) * c.w + x) * c.channels + ch;
        const float expected = c.rect.Contains(x, y) ? want[i] : sentinel;
        if (std::memcmp(&got[i], &expected, sizeof(float)) != 0 && wrong++ < 3) {
          ADD_FAILURE() << "element (" << x << ", " << y << ", " << ch << "): " << got[i] << " want "
                        << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(BlurRectPass, WritesThePlainPassOnTheRectangleOnly) {
  // Rectangles inside, at each edge, the whole image, a single element, one reaching beyond a segment of
  // 1024 positions, and reaches wider than the image.
  const Case cases[] = {{67, 45, 1, 9, {10, 7, 40, 30}},
                        {67, 45, 3, 9, {0, 0, 13, 45}},
                        {67, 45, 1, 20, {50, 30, 67, 45}},
                        {67, 45, 3, 5, {0, 0, 67, 45}},
                        {31, 29, 1, 70, {15, 14, 16, 15}},
                        {1300, 3, 1, 135, {5, 0, 1290, 3}},
                        {3, 1200, 3, 45, {1, 100, 3, 1150}},
                        {129, 65, 1, 135, {30, 0, 99, 65}},
                        {40, 41, 2, 480, {0, 20, 40, 21}},
                        // Rows of whole quads: windows starting and ending inside a quad, one column, and
                        // many runs of rows.
                        {68, 45, 3, 9, {1, 7, 41, 30}},
                        {36, 50, 2, 45, {5, 0, 33, 50}},
                        {4, 70, 1, 9, {1, 3, 2, 60}},
                        {12, 1200, 3, 45, {1, 100, 11, 1150}},
                        {64, 40, 1, 20, {0, 0, 64, 40}}};
  Gpu::Device& device = Gpu::Device::Default();
  uint32_t seed = 7;
  constexpr float kSentinel = -12345.5f;
  for (const Case& c : cases) {
    const std::vector<float> kernel = D3DComputeBackend::Kernel(c.r / 3.0 - 0.05);
    ASSERT_EQ(kernel.size(), size_t(2 * c.r + 1));
    const int64_t count = int64_t(c.w) * c.h * c.channels;
    Gpu::Buffer weights = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, kernel);
    Gpu::Buffer src = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadWrite,
                                              QuorvelTest::AnyMagnitudes(size_t(count), seed++));
    for (const bool horizontal : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " r " << c.r
                                      << (horizontal ? " rows" : " columns") << " rect " << c.rect.x0 << ","
                                      << c.rect.y0 << "-" << c.rect.x1 << "," << c.rect.y1);
      Gpu::Buffer whole(device, Gpu::BufferAccess::ReadWrite, count);
      GaussianBlurShader plain{weights, src, whole, {}};
      plain.parameters = {{}, c.w, c.h, c.channels, c.r, horizontal ? 1 : 0, horizontal ? 0 : 1};
      Quorvel::Windows::Shaders::DispatchOnce(device, plain, count);

      // The tiled form, and the sliding form that processor devices use, reading storage or texel buffers.
      for (const Form form :
           {Form::Tiled, Form::Sliding, Form::SlidingTexelReads, Form::Quads, Form::QuadsTexelReads}) {
        const bool quads = form == Form::Quads || form == Form::QuadsTexelReads;
        if (quads && (horizontal || !GaussianBlurQuadShader::Serves(c.w, c.channels))) continue;
        SCOPED_TRACE(form == Form::Tiled               ? "tiled"
                     : form == Form::Sliding           ? "sliding"
                     : form == Form::SlidingTexelReads ? "sliding, texel reads"
                     : form == Form::Quads             ? "quads"
                                                       : "quads, texel reads");
        Gpu::Buffer part = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadWrite,
                                                   std::vector<float>(size_t(count), kSentinel));
        if (form == Form::Tiled) {
          auto pass =
              BlurLinePass<GaussianBlurTileShader>(weights, src, part, c.w, c.h, c.channels, c.r, horizontal);
          Quorvel::Windows::Shaders::DispatchOnce(device, pass, pass.Confine(c.rect));
        } else if (quads) {
          const QuorvelTest::TexelReads reads(device, form == Form::QuadsTexelReads);
          const GaussianBlurQuadShader pass(weights, src, part, c.w, c.h, c.channels, c.r, c.rect);
          Quorvel::Windows::Shaders::DispatchOnce(device, pass, pass.Threads());
        } else {
          const QuorvelTest::TexelReads reads(device, form == Form::SlidingTexelReads);
          auto pass = BlurLinePass<GaussianBlurSlideShader>(weights, src, part, c.w, c.h, c.channels, c.r,
                                                            horizontal);
          Quorvel::Windows::Shaders::DispatchOnce(device, pass, pass.Confine(c.rect));
        }
        ExpectOnRectangleOnly(c, whole.ReadFloats(), part.ReadFloats(), kSentinel);
      }
    }
  }
}

}  // namespace
