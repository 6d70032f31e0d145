// The blur passes through workgroup memory, from a sliding window and (columns only) by quads must give the
// plain pass's result bit for bit: the same taps in the same order, edges clamped at the line's ends, for
// rows and columns, lines shorter and longer than a group or a thread's run, reaches wider than the line, and
// every channel of an interleaved plane.
#include "windows/shaders/GaussianBlurTileShader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/RandomPlanes.h"
#include "support/TexelReads.h"
#include "windows/D3DComputeBackend.h"
#include "windows/shaders/GaussianBlurQuadShader.h"
#include "windows/shaders/GaussianBlurShader.h"
#include "windows/shaders/GaussianBlurSlideShader.h"

namespace {

namespace Gpu = Quorvel::Platform::Gpu;
using Quorvel::Windows::D3DComputeBackend;
using Quorvel::Windows::Shaders::GaussianBlurQuadShader;
using Quorvel::Windows::Shaders::GaussianBlurShader;
using Quorvel::Windows::Shaders::GaussianBlurSlideShader;
using Quorvel::Windows::Shaders::GaussianBlurTileShader;
using Quorvel::Windows::Shaders::RecordBlurPass;

struct Case {
  int32_t w, h, channels, r;
};

// Normalised weights of 2r + 1 unequal taps.
std::vector<float> Weights(int32_t r) {
  if (r == 0) return {1.0f};
  return D3DComputeBackend::Kernel(r / 3.0 - 0.05);
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b, size_t& at) {
  for (at = 0; at < a.size(); ++at) {
    if (std::memcmp(&a[at], &b[at], sizeof(float)) != 0) return false;
  }
  return a.size() == b.size();
}

TEST(D3DComputeTiledBlur, EqualsThePlainPassBitForBit) {
  Gpu::Device& device = Gpu::Device::Default();
  const Case cases[] = {{1, 1, 1, 0},     {1, 1, 3, 4},     {67, 5, 3, 9},   {5, 131, 1, 9},
                        {64, 64, 2, 1},   {30, 7, 1, 70},   {7, 30, 3, 70},  {200, 3, 1, 135},
                        {3, 150, 1, 480}, {129, 65, 3, 32}, {1100, 2, 1, 9}, {2, 2090, 3, 70},
                        {17, 33, 2, 0},   {15, 16, 3, 1},   {33, 17, 1, 16}, {4, 37, 1, 0},
                        {20, 150, 3, 70}, {12, 15, 1, 2},   {6, 49, 2, 9}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::vector<float> kernel = Weights(c.r);
    ASSERT_EQ(kernel.size(), size_t(2 * c.r + 1));
    const int64_t count = int64_t(c.w) * c.h * c.channels;
    const std::vector<float> values = QuorvelTest::AnyMagnitudes(size_t(count), seed++);
    Gpu::Buffer weights = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, kernel);
    Gpu::Buffer src = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadWrite, values);
    for (const bool horizontal : {true, false}) {
      Gpu::Buffer plainOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer tiledOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer slideOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer plainTexelOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer slideTexelOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer quadOut(device, Gpu::BufferAccess::ReadWrite, count);
      Gpu::Buffer quadTexelOut(device, Gpu::BufferAccess::ReadWrite, count);
      // Columns of rows that hold whole quads also go by quads.
      const bool quads = !horizontal && GaussianBlurQuadShader::Serves(c.w, c.channels);
      // The sliding and plain passes also read as texel buffers, as they do on processor devices.
      for (const bool texel : {false, true}) {
        const QuorvelTest::TexelReads reads(device, texel);
        GaussianBlurShader plain{weights, src, texel ? plainTexelOut : plainOut, {}};
        plain.parameters = {{}, c.w, c.h, c.channels, c.r, horizontal ? 1 : 0, horizontal ? 0 : 1};
        Quorvel::Windows::Shaders::DispatchOnce(device, plain, count);
        GaussianBlurSlideShader slide{weights, src, texel ? slideTexelOut : slideOut, {}};
        slide.parameters = {{}, c.w, c.h, c.channels, c.r, horizontal ? 1 : 0, horizontal ? 0 : 1, 0};
        Quorvel::Windows::Shaders::DispatchOnce(device, slide, slide.Threads());
        if (quads) {
          const GaussianBlurQuadShader quad(weights, src, texel ? quadTexelOut : quadOut, c.w, c.h,
                                            c.channels, c.r, {0, 0, c.w, c.h});
          Quorvel::Windows::Shaders::DispatchOnce(device, quad, quad.Threads());
        }
      }
      GaussianBlurTileShader tiled{weights, src, tiledOut, {}};
      tiled.parameters = {{}, c.w, c.h, c.channels, c.r, horizontal ? 1 : 0, horizontal ? 0 : 1, 0};
      Quorvel::Windows::Shaders::DispatchOnce(device, tiled, tiled.Threads());

      const std::vector<float> expected = plainOut.ReadFloats();
      for (const auto& [name, out] : {std::pair{"tiled", &tiledOut}, std::pair{"sliding", &slideOut},
                                      std::pair{"plain with texel reads", &plainTexelOut},
                                      std::pair{"sliding with texel reads", &slideTexelOut},
                                      std::pair{"quads", quads ? &quadOut : nullptr},
                                      std::pair{"quads with texel reads", quads ? &quadTexelOut : nullptr}}) {
        if (!out) continue;
        size_t at = 0;
        EXPECT_TRUE(SameBits(expected, out->ReadFloats(), at))
            << name << " " << c.w << "x" << c.h << "x" << c.channels << " r " << c.r
            << (horizontal ? " rows" : " columns") << ": first difference at element " << at;
      }
    }
  }
}

// Beyond the tile's reach the recorded pass is the plain one, and it still blurs: a constant plane stays
// constant and a single spike spreads along the pass's direction only.
TEST(D3DComputeTiledBlur, WideReachFallsBackToThePlainPass) {
  Gpu::Device& device = Gpu::Device::Default();
  const int32_t r = GaussianBlurTileShader::kMaxRadius + 3;
  const int32_t w = 2 * r + 5, h = 3;
  const std::vector<float> kernel = Weights(r);
  std::vector<float> values(size_t(w) * h, 0.0f);
  values[size_t(w) + w / 2] = 1.0f;
  Gpu::Buffer weights = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadOnly, kernel);
  Gpu::Buffer src = Gpu::Buffer::FromFloats(device, Gpu::BufferAccess::ReadWrite, values);
  Gpu::Buffer recorded(device, Gpu::BufferAccess::ReadWrite, int64_t(w) * h);
  Gpu::Buffer plainOut(device, Gpu::BufferAccess::ReadWrite, int64_t(w) * h);
  {
    Gpu::ComputeContext context(device);
    RecordBlurPass(context, weights, src, recorded, w, h, 1, r, true);
    context.Submit();
  }
  GaussianBlurShader plain{weights, src, plainOut, {}};
  plain.parameters = {{}, w, h, 1, r, 1, 0};
  Quorvel::Windows::Shaders::DispatchOnce(device, plain, int64_t(w) * h);
  const std::vector<float> out = recorded.ReadFloats();
  size_t at = 0;
  EXPECT_TRUE(SameBits(out, plainOut.ReadFloats(), at)) << at;
  // The spike's row carries the kernel centred on it; the other rows stay 0.
  EXPECT_EQ(out[size_t(w) + w / 2], kernel[size_t(r)]);
  EXPECT_EQ(out[size_t(w) + w / 2 - r], kernel[0]);
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[size_t(x)], 0.0f) << x;
}

}  // namespace
