// Every backend operation gives the same output whether its programs read their read-only buffers as storage
// buffers (as on a real GPU) or as texel buffers (as on a processor device): only the way of reading differs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/backends/IComputeBackend.h"
#include "core/pipeline/DeageComposite.h"
#include "support/FinishParams.h"
#include "support/RandomPlanes.h"
#include "support/TexelReads.h"
#include "windows/D3DComputeBackend.h"

namespace {

namespace Gpu = Quorvel::Platform::Gpu;
using Quorvel::Core::Backends::DeageFinishParams;
using Quorvel::Core::Imaging::PixelRect;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::DeageComposite;
using Quorvel::Windows::D3DComputeBackend;
using QuorvelTest::Next;
using QuorvelTest::Noise;

// The frame is 97 by 61 pixels, and 64 is the square size of the de-aged and aligned face images
// and of the canonical mask.
constexpr int kW = 97, kH = 61, kDim = 64;

// Each value is Next's result divided by 16777216 (2^24) and then multiplied by scale, so one seed
// always gives one fixed vector.
std::vector<float> Floats(size_t n, uint32_t seed, float scale) {
  std::vector<float> v(n);
  for (float& x : v) x = float(Next(seed) / 16777216.0) * scale;
  return v;
}

// Returns the raw bytes of the elements, so outputs of any element type are compared bit for bit
// rather than by value.
template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return std::vector<uint8_t>(p, p + v.size() * sizeof(T));
}

TEST(TexelReads, EveryOperationGivesTheSameOutputEitherWay) {
  Gpu::Device& device = Gpu::Device::Default();
  const RgbImage frame = Noise(kW, kH, 11);
  const RgbImage deaged = Noise(kDim, kDim, 12), aligned = Noise(kDim, kDim, 13);
  const std::vector<float> mask = Floats(size_t(kW) * kH, 14, 1.0f);
  // The field holds two floats per pixel, scaled by 6, where the mask holds one.
  const std::vector<float> field = Floats(size_t(kW) * kH * 2, 15, 6.0f);
  const std::vector<float> canonMask(*DeageComposite::FaceMask(kDim));
  std::vector<double> plane(size_t(kW) * kH * 3);
  // Each byte of the RGB frame becomes one double, three per pixel, to act as the windowed blur's
  // input plane.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = frame.Bytes()[i];
  // Relight parameters: every effect on, its windows over the frame.
  std::vector<float> u(78, 0.4f);
  u[0] = 1.0f;
  // Indices 20 to 43 alternate between half the height (odd) and half the width (even), each plus
  // i mod 5, so every window lies near the frame centre. For example, u[20] = 48 + 0 and u[21] =
  // 30 + 1.
  for (int i = 20; i < 44; ++i) u[size_t(i)] = float(i % 2 ? kH / 2 : kW / 2) + float(i % 5);
  const std::vector<float> hair = Floats(size_t(32) * 32, 16, 1.0f), skin = Floats(size_t(32) * 32, 17, 1.0f);
  const std::vector<double> bias{3.0, -2.0, 1.0};
  // The mask's transform: frame pixel to canonical pixel.
  Affine2D A;
  A.a0 = 0.6;
  A.a1 = -0.05;
  A.a2 = 0.05;
  A.a3 = 0.6;
  A.a4 = 2;
  A.a5 = 3;
  const DeageFinishParams finish = QuorvelTest::FinishParams(A, 1.2, 1.5);

  using Operation = std::function<std::vector<uint8_t>(D3DComputeBackend&)>;
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"mask EMA",
       [&](D3DComputeBackend& gpu) { return Bytes(gpu.MaskEma(mask, mask, kW, kH, 0.3f, 2, -1)); }},
      {"blur", [&](D3DComputeBackend& gpu) { return Bytes(gpu.GaussianBlur(mask, kW, kH, 1, 2.5)); }},
      {"windowed blur",
       [&](D3DComputeBackend& gpu) {
         // Prefilling with -1 makes the elements the blur does not write part of the comparison
         // too.
         std::vector<double> out(plane.size(), -1.0);
         gpu.GaussianBlurWindow(plane, out, kW, kH, 3, 3.0, PixelRect{5, 4, 80, 50},
                                PixelRect{10, 9, 70, 40});
         return Bytes(out);
       }},
      {"affine warp",
       [&](D3DComputeBackend& gpu) {
         return gpu.AffineWarp(frame.Pixels(), kW, kH, 70, 50, 0.9, 0.1, -0.1, 0.9, 4.5, -2.25);
       }},
      {"morph warp",
       [&](D3DComputeBackend& gpu) { return gpu.MorphWarp(field, kW, kH, frame.Pixels(), kW, kH); }},
      {"relight",
       [&](D3DComputeBackend& gpu) { return gpu.Relight(frame.Pixels(), kW, kH, hair, 32, skin, 32, u); }},
      {"de-age composite",
       [&](D3DComputeBackend& gpu) {
         // The transform's terms are passed as a0, a2, a1, a3, a4, a5.
         return gpu.DeageFused(frame.Pixels(), kW, kH, deaged.Bytes(), aligned.Bytes(), kDim, canonMask, bias,
                               0.8, A.a0, A.a2, A.a1, A.a3, A.a4, A.a5);
       }},
      {"de-age finishing",
       [&](D3DComputeBackend& gpu) {
         return gpu.DeageFinish(frame.Pixels(), kW, kH, canonMask, kDim, finish);
       }},
  };
  for (const auto& [name, operation] : operations) {
    // The bool indexes this pair: slot 0 holds the storage-buffer run and slot 1 the texel-buffer
    // run.
    std::vector<uint8_t> outputs[2];
    for (const bool texel : {false, true}) {
      const QuorvelTest::TexelReads reads(device, texel);
      // A new backend is built inside each TexelReads scope, so the two runs share no backend.
      D3DComputeBackend gpu;
      outputs[texel] = operation(gpu);
    }
    // Checking for a non-empty result stops two empty outputs from passing as equal.
    EXPECT_FALSE(outputs[0].empty()) << name;
    EXPECT_EQ(outputs[0], outputs[1]) << name;
  }
}

}  // namespace
