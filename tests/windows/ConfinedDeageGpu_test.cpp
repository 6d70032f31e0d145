// The GPU de-age composite and finishing chain confined to where the mask reaches, against the same
// operations over every pixel, byte for byte: masks in the middle of the image, at each edge, smeared over
// the top rows by the clamped warp, covering everything or nothing, with a stray NaN texel; strengths,
// biases and finishing values that are not finite (which run everywhere); and chains that follow one
// another on the same buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/maths/Affine2D.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/FinishParams.h"
#include "support/RandomPlanes.h"
#include "windows/D3DComputeBackend.h"
#include "windows/FinishChain.h"
#include "windows/FusedComposite.h"
#include "windows/GpuAgreement.h"
#include "windows/HostConversions.h"

namespace {

namespace Gpu = Quorvel::Platform::Gpu;
using Quorvel::Core::Backends::DeageFinishParams;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::DeageComposite;
using Quorvel::Windows::FinishChain;
using Quorvel::Windows::FusedComposite;

constexpr int kDim = 64;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Placement {
  const char* name;
  Affine2D A;  // image pixels to canonical pixels
};

// Scale 0.62 turned by 0.12 rad, shifted so that the face sits in the middle, at the right or bottom-left
// edge, covers the whole image, or lies outside it.
Affine2D Turned(double s, double tx, double ty) {
  const double ang = 0.12;
  return {s * std::cos(ang), s * std::sin(ang), -s * std::sin(ang), s * std::cos(ang), tx, ty};
}
const Placement kPlacements[] = {{"middle", Turned(0.62, -22.5, -14.25)},
                                 {"right edge", Turned(0.62, -75, -10)},
                                 {"bottom left", Turned(0.62, 20, -40)},
                                 {"covers all", Turned(0.2, 12, 10)},
                                 {"outside", Turned(0.62, 400, 300)}};

struct CanonCase {
  const char* name;
  std::vector<float> mask;
};

std::vector<CanonCase> CanonMasks() {
  std::vector<float> face(*DeageComposite::FaceMask(kDim));
  std::vector<float> nan = face;
  nan[size_t(50) * kDim + 3] = std::numeric_limits<float>::quiet_NaN();
  return {{"face", face},
          {"zero", std::vector<float>(size_t(kDim) * kDim, 0.0f)},
          {"ones", std::vector<float>(size_t(kDim) * kDim, 1.0f)},
          {"stray NaN", nan}};
}

TEST(ConfinedDeageGpu, FinishingEqualsTheWholeImageChain) {
  Gpu::Device& device = Gpu::Device::Default();
  FinishChain fast(device), whole(device);
  whole.SetConfined(false);
  struct Layers {
    const char* name;
    double gain, k, corrSigma, broadSigma;
  };
  const Layers layers[] = {{"both", 1.2, 1.5, 1.5, 6},
                           {"valley", 1.6, 0, 1.5, 6},
                           {"unsharp", 0, -0.5, 0, 0},
                           {"broad of the raw correction", 1.0, 0, 0, 4},
                           {"no optional blurs", 0.8, 0.7, 0, 0},
                           // Large enough that the last tap of any blur shows in the bytes.
                           {"strong", 60, 40, 1.5, 6}};
  uint32_t seed = 3;
  const std::vector<CanonCase> masks = CanonMasks();
  // 160 columns make rows of whole quads, which the column blurs take four elements at a time.
  for (auto [w, h] : {std::pair{157, 93}, std::pair{61, 47}, std::pair{160, 93}}) {
    for (const Placement& at : kPlacements) {
      for (const CanonCase& m : masks) {
        for (const Layers& l : layers) {
          SCOPED_TRACE(testing::Message()
                       << w << "x" << h << " " << at.name << " " << m.name << " " << l.name);
          const RgbImage img = seed % 2 ? QuorvelTest::WrinkledImage(w, h) : QuorvelTest::Noise(w, h, seed);
          ++seed;
          const DeageFinishParams p = QuorvelTest::FinishParams(at.A, l.gain, l.k, l.corrSigma, l.broadSigma);
          EXPECT_EQ(fast.Run(img.Pixels(), w, h, m.mask, kDim, p),
                    whole.Run(img.Pixels(), w, h, m.mask, kDim, p));
        }
      }
    }
  }
  // Values that are not finite run over the whole image, and the finite chain after them on the same
  // buffers is confined again with nothing of theirs left behind.
  const int w = 157, h = 93;
  const RgbImage img = QuorvelTest::WrinkledImage(w, h);
  const std::vector<float> face = masks[0].mask;
  DeageFinishParams bad = QuorvelTest::FinishParams(kPlacements[0].A, 1.2, 1.5, 1.5, 6);
  for (const auto& [name, change] : std::vector<std::pair<const char*, void (*)(DeageFinishParams&)>>{
           {"range 0", [](DeageFinishParams& q) { q.range = 0; }},
           {"infinite cap", [](DeageFinishParams& q) { q.cap = HUGE_VAL; }},
           {"NaN floor", [](DeageFinishParams& q) { q.darkFloor = kNaN; }},
           {"gain beyond float", [](DeageFinishParams& q) { q.gain = 1e300; }}}) {
    SCOPED_TRACE(name);
    DeageFinishParams q = bad;
    change(q);
    EXPECT_EQ(fast.Run(img.Pixels(), w, h, face, kDim, q), whole.Run(img.Pixels(), w, h, face, kDim, q));
    const DeageFinishParams fine = QuorvelTest::FinishParams(kPlacements[0].A, 1.2, 1.5, 1.5, 6);
    EXPECT_EQ(fast.Run(img.Pixels(), w, h, face, kDim, fine),
              whole.Run(img.Pixels(), w, h, face, kDim, fine));
  }
}

TEST(ConfinedDeageGpu, FusedCompositeEqualsTheWholeFrameDispatch) {
  Gpu::Device& device = Gpu::Device::Default();
  FusedComposite fast(device), whole(device);
  whole.SetConfined(false);
  const std::vector<double> biases[] = {{1.5, -2, 0.25}, {0, kNaN, 0}, {HUGE_VAL, 0, 0}, {1e300, 0, 0}};
  const double amounts[] = {0.8, 0.0, HUGE_VAL};
  uint32_t seed = 41;
  const std::vector<CanonCase> masks = CanonMasks();
  for (auto [w, h] : {std::pair{157, 93}, std::pair{61, 47}}) {
    const RgbImage frame = QuorvelTest::Noise(w, h, seed++);
    // The frame as the backend uploads it: one packed word per pixel.
    Gpu::Buffer frameBuffer(device, Gpu::BufferAccess::ReadOnly, int64_t(w) * h);
    Quorvel::Windows::UploadPixels(frameBuffer, frame.Bytes());
    const auto buffer = [&]() -> const Gpu::Buffer& { return frameBuffer; };
    const RgbImage deaged = QuorvelTest::Noise(kDim, kDim, seed++),
                   aligned = QuorvelTest::Noise(kDim, kDim, seed++);
    for (const Placement& at : kPlacements) {
      const Affine2D& A = at.A;
      for (const CanonCase& m : masks) {
        for (const auto& bias : biases) {
          for (const double t : amounts) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " " << at.name << " " << m.name << " bias "
                                            << bias[0] << "," << bias[1] << " t " << t);
            const auto run = [&](FusedComposite& f) {
              return f.Run(frame.Pixels(), w, h, deaged.Bytes(), aligned.Bytes(), kDim, m.mask, bias, t, A.a0,
                           A.a2, A.a1, A.a3, A.a4, A.a5, buffer);
            };
            EXPECT_EQ(run(fast), run(whole));
          }
        }
      }
    }
  }
}

// The frame mask warped on the backend over only the rectangle the mask can reach: equal to the whole-frame
// warp up to the rounding of the folded offsets (a level on a rare pixel), and 0 elsewhere.
TEST(ConfinedDeageGpu, MaskWarpOnTheReachedRectangle) {
  using Quorvel::Core::Pipeline::QuorvelPipeline;
  Quorvel::Windows::D3DComputeBackend gpu;
  std::vector<CanonCase> masks = CanonMasks();
  masks.push_back({"under-eye", *DeageComposite::UnderEyeMask(kDim)});
  for (auto [w, h] : {std::pair{157, 93}, std::pair{61, 47}}) {
    for (const Placement& at : kPlacements) {
      for (const CanonCase& m : masks) {
        if (std::string(m.name) == "stray NaN") continue;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " " << at.name << " " << m.name);
        const std::vector<float> whole = QuorvelPipeline::WarpMaskToFrame(m.mask, at.A, w, h, &gpu);
        const std::vector<float> part = QuorvelPipeline::WarpMaskToFrame(m.mask, at.A, w, h, &gpu, true);
        ASSERT_EQ(part.size(), whole.size());
        size_t differing = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
          EXPECT_LE(std::abs(part[i] - whole[i]), 1.0f / 255.0f + 1e-6f) << i;
          differing += part[i] != whole[i];
        }
        EXPECT_LE(differing, whole.size() / 100) << differing;
        // The processor's warp agrees the same way, and with it the places where the mask is 0.
        const std::vector<float> cpu = QuorvelPipeline::WarpMaskToFrame(m.mask, at.A, w, h);
        for (size_t i = 0; i < cpu.size(); ++i) {
          if (cpu[i] == 0 && whole[i] == 0) {
            EXPECT_EQ(part[i], 0.0f) << i;
          }
        }
      }
    }
  }
}

// A face that fills the frame is bounded by the whole frame; one outside it by nothing; a transform too
// large to bound in single precision by the whole frame.
TEST(ConfinedDeageGpu, ReachOfTheMask) {
  std::vector<float> levels(size_t(kDim) * kDim, 0.0f);
  EXPECT_TRUE(FusedComposite::ReachOf(levels, kDim, 100, 80, 1, 0, 0, 1, 0, 0).Empty());
  levels[size_t(10) * kDim + 20] = 255;
  // The texel (20, 10) is read by frame points within a pixel of it: columns 19..21, rows 9..11 and the
  // rounding margin.
  const auto r = FusedComposite::ReachOf(levels, kDim, 100, 80, 1, 0, 0, 1, 0, 0);
  EXPECT_LE(r.x0, 19);
  EXPECT_GE(r.x1, 22);
  EXPECT_LE(r.y0, 9);
  EXPECT_GE(r.y1, 12);
  EXPECT_LE(r.Width(), 10);
  EXPECT_LE(r.Height(), 10);
  EXPECT_TRUE(FusedComposite::ReachOf(levels, kDim, 100, 80, 1, 0, 0, 1, 500, 500).Empty());
  const auto huge = FusedComposite::ReachOf(levels, kDim, 100, 80, 1e7, 0, 0, 1, 0, 0);
  EXPECT_EQ(huge, (Quorvel::Core::Imaging::PixelRect{0, 0, 100, 80}));
}

}  // namespace
