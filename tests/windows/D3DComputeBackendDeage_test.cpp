// The GPU de-age composite and finishing chain on the Vulkan device, against the processor paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/maths/Affine2D.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/Expect.h"
#include "support/FinishParams.h"
#include "windows/D3DComputeBackend.h"
#include "windows/GpuAgreement.h"

namespace {

using Quorvel::Core::ArgumentError;
using Quorvel::Core::IndexOutOfRangeError;
using Quorvel::Core::Backends::DeageFinishParams;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Imaging::Warp;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::DeageComposite;
using Quorvel::Core::Pipeline::QuorvelPipeline;
using Quorvel::Windows::D3DComputeBackend;
using QuorvelTest::BlockImage;
using QuorvelTest::Compare;
using QuorvelTest::FinishParams;
using QuorvelTest::MessageOf;
using QuorvelTest::WrinkledImage;

constexpr int kDim = 64;

// Frame pixels to canonical pixels: scaled, slightly turned, and placed so that the canonical square
// covers the middle of the frame while the top rows and the sides map outside it.
Affine2D FaceTransform() {
  const double s = 0.62, ang = 0.12;
  Affine2D A;
  A.a0 = s * std::cos(ang);
  A.a1 = s * std::sin(ang);
  A.a2 = -s * std::sin(ang);
  A.a3 = s * std::cos(ang);
  A.a4 = -22.5;
  A.a5 = -14.25;
  return A;
}

// The face mask with two texels outside 0..1 (quantised to 255 and 0 on both paths).
std::vector<float> CanonMask() {
  std::vector<float> m(*DeageComposite::FaceMask(kDim));
  m[size_t(30) * kDim + 31] = 1.2f;
  m[size_t(40) * kDim + 20] = -0.1f;
  return m;
}

// The processor's default composite: warp the canonical images and mask into the frame, then Apply.
RgbImage ProcessorComposite(const RgbImage& frame, const RgbImage& deaged, const RgbImage& aligned,
                            const std::vector<float>& mask, const std::vector<double>& bias, double t,
                            const Affine2D& A) {
  const int W = frame.Width(), H = frame.Height();
  const std::vector<float> maskF = QuorvelPipeline::WarpMaskToFrame(mask, A, W, H, nullptr);
  const RgbImage deagedF = Warp::ToFrame(deaged, A, W, H, nullptr);
  const RgbImage alignedF = Warp::ToFrame(aligned, A, W, H, nullptr);
  return DeageComposite::Apply(frame, deagedF, alignedF, maskF, bias, t, nullptr);
}

std::vector<uint8_t> GpuComposite(D3DComputeBackend& gpu, const RgbImage& frame, const RgbImage& deaged,
                                  const RgbImage& aligned, const std::vector<float>& mask,
                                  const std::vector<double>& bias, double t, const Affine2D& A) {
  return gpu.DeageFused(frame.Pixels(), frame.Width(), frame.Height(), deaged.Bytes(), aligned.Bytes(), kDim,
                        mask, bias, t, A.a0, A.a2, A.a1, A.a3, A.a4, A.a5);
}

TEST(D3DComputeBackendDeage, FusedCompositeAgreesWithTheProcessorComposite) {
  struct Case {
    int w, h;
    std::vector<double> bias;
    double t;
    double ty;  // canonical y of the frame's top-left pixel
  };
  const std::vector<Case> cases = {
      {157, 93, {3.25, -1.5, 0.75}, 0.8, -14.25},
      {64, 64, {0, 0, 0}, 1.0, -14.25},
      {257, 1, {-2, 4, 1}, 0.5, 30.5},
      {101, 160, {10.5, 10.5, -10.5}, 0.35, -14.25},
  };
  D3DComputeBackend gpu;
  const RgbImage deaged = BlockImage(kDim, kDim, 7);
  const RgbImage aligned = BlockImage(kDim, kDim, 8);
  const std::vector<float> mask = CanonMask();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Affine2D A = FaceTransform();
    A.a5 = c.ty;
    const RgbImage frame = BlockImage(c.w, c.h, 3);
    const RgbImage cpu = ProcessorComposite(frame, deaged, aligned, mask, c.bias, c.t, A);
    const std::vector<uint8_t> out = GpuComposite(gpu, frame, deaged, aligned, mask, c.bias, c.t, A);
    const auto d = Compare(out, cpu.Bytes());
    EXPECT_LE(d.maxLevels, 2);
    EXPECT_LE(d.fractionDiffering, 0.01);
    // The composite really changed the face.
    EXPECT_GT(Compare(out, frame.Bytes()).fractionDiffering, 0.05);
  }
}

TEST(D3DComputeBackendDeage, FusedCompositeIdentities) {
  D3DComputeBackend gpu;
  const RgbImage frame = BlockImage(93, 71, 11);
  const RgbImage deaged = BlockImage(kDim, kDim, 12);
  const RgbImage aligned = BlockImage(kDim, kDim, 13);
  const std::vector<float> mask = CanonMask();
  const std::vector<float> zeros(size_t(kDim) * kDim, 0.0f);
  const std::vector<double> bias{5, -3, 2};
  const std::vector<double> noBias{0, 0, 0};
  const Affine2D A = FaceTransform();
  EXPECT_EQ(GpuComposite(gpu, frame, deaged, aligned, mask, bias, 0.0, A), *frame.Pixels()) << "amount 0";
  EXPECT_EQ(GpuComposite(gpu, frame, deaged, aligned, zeros, bias, 1.0, A), *frame.Pixels()) << "zero mask";
  EXPECT_EQ(GpuComposite(gpu, frame, aligned, aligned, mask, noBias, 1.0, A), *frame.Pixels())
      << "no residual";
}

TEST(D3DComputeBackendDeage, FusedCompositeLeavesPixelsOutsideTheCanonicalSquare) {
  // The face mask is not 0 along the square's top row; frame rows that map above the square (canonical y
  // below -1) must keep their pixels rather than repeat that row.
  D3DComputeBackend gpu;
  const int W = 80, H = 60;
  const RgbImage frame = BlockImage(W, H, 21);
  const RgbImage deaged = BlockImage(kDim, kDim, 22);
  const RgbImage aligned = BlockImage(kDim, kDim, 23);
  Affine2D A;  // identity scale, moved so frame rows 0..19 lie above the square
  A.a4 = -8;
  A.a5 = -20;
  const std::vector<float> mask(*DeageComposite::FaceMask(kDim));
  ASSERT_GT(mask[kDim / 2], 0.0f);
  const auto out = GpuComposite(gpu, frame, deaged, aligned, mask, {0, 0, 0}, 1.0, A);
  const auto src = frame.Bytes();
  for (size_t i = 0; i < size_t(19) * W * 3; ++i) ASSERT_EQ(out[i], src[i]) << "byte " << i;
  // Row 20 maps onto the square's top row and changes.
  EXPECT_NE(std::vector<uint8_t>(out.begin() + 20 * W * 3, out.begin() + 21 * W * 3),
            std::vector<uint8_t>(src.begin() + 20 * W * 3, src.begin() + 21 * W * 3));
}

TEST(D3DComputeBackendDeage, FusedCompositeChecksLengthsFirst) {
  D3DComputeBackend gpu;
  const RgbImage frame = BlockImage(40, 30, 1);
  const RgbImage canon = BlockImage(kDim, kDim, 2);
  const std::vector<uint8_t> shortCanon(size_t(kDim) * kDim * 3 - 1, 0);
  const std::vector<float> mask(size_t(kDim) * kDim, 0.5f);
  const std::vector<float> shortMask(mask.size() - 1, 0.5f);
  const std::vector<double> bias{0, 0, 0};
  const std::vector<double> shortBias{0, 0};
  const auto shortFrame = std::make_shared<const std::vector<uint8_t>>(40 * 30 * 3 - 1, 0);
  auto call = [&](const Quorvel::Core::Imaging::PixelArray& f, std::span<const uint8_t> d,
                  std::span<const uint8_t> a, std::span<const float> m, std::span<const double> b) {
    return gpu.DeageFused(f, 40, 30, d, a, kDim, m, b, 1.0, 1, 0, 0, 1, 0, 0);
  };
  EXPECT_THROW(call(frame.Pixels(), shortCanon, canon.Bytes(), mask, bias), IndexOutOfRangeError);
  EXPECT_THROW(call(frame.Pixels(), canon.Bytes(), shortCanon, mask, bias), IndexOutOfRangeError);
  EXPECT_THROW(call(frame.Pixels(), canon.Bytes(), canon.Bytes(), shortMask, bias), IndexOutOfRangeError);
  EXPECT_THROW(call(frame.Pixels(), canon.Bytes(), canon.Bytes(), mask, shortBias), IndexOutOfRangeError);
  EXPECT_THROW(call(shortFrame, canon.Bytes(), canon.Bytes(), mask, bias), IndexOutOfRangeError);
  // A bias of four values uses the first three; the backend still works after the refusals.
  const std::vector<double> four{0, 0, 0, 99};
  EXPECT_EQ(call(frame.Pixels(), canon.Bytes(), canon.Bytes(), mask, four), *frame.Pixels());
}

// The processor finishing of the de-age stage over the whole frame.
RgbImage ProcessorFinish(const RgbImage& img, const std::vector<float>& mask, const Affine2D& A,
                         const DeageFinishParams& p) {
  const std::vector<float> maskF = QuorvelPipeline::WarpMaskToFrame(mask, A, img.Width(), img.Height());
  RgbImage out = img;
  if (p.gain > 0) {
    out = DeageComposite::ApplyFaceWrinkleFill(out, maskF, p.gain, p.lumaSigma, p.cap, p.darkFloor, p.range,
                                               p.corrSigma, p.broadSigma, p.broadK, nullptr);
  }
  if (std::abs(p.k) > 1e-9) out = DeageComposite::ApplyFaceUnsharp(out, maskF, p.k, p.sharpSigma, nullptr);
  return out;
}

TEST(D3DComputeBackendDeage, FinishAgreesWithTheProcessorPasses) {
  struct Case {
    const char* name;
    double gain, k, corrSigma, broadSigma;
  };
  const std::vector<Case> cases = {
      {"both layers", 1.2, 1.5, 1.5, 6},          {"valley only", 1.6, 0, 1.5, 6},
      {"unsharp only, softening", 0, -0.5, 0, 0}, {"broad blur of the raw correction", 1.0, 0, 0, 4},
      {"no optional blurs", 0.8, 0.7, 0, 0},
  };
  D3DComputeBackend gpu;
  const std::vector<float> mask = CanonMask();
  const Affine2D A = FaceTransform();
  for (const Case& c : cases) {
    for (auto [w, h] : {std::pair{157, 93}, std::pair{129, 65}}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      // Wrinkles on the wider frame, hard-edged blocks on the other.
      const RgbImage img = w == 157 ? WrinkledImage(w, h) : BlockImage(w, h, 17);
      DeageFinishParams p = FinishParams(A, c.gain, c.k);
      p.corrSigma = c.corrSigma;
      p.broadSigma = c.broadSigma;
      const RgbImage cpu = ProcessorFinish(img, mask, A, p);
      const std::vector<uint8_t> out = gpu.DeageFinish(img.Pixels(), w, h, mask, kDim, p);
      const auto d = Compare(out, cpu.Bytes());
      EXPECT_LE(d.maxLevels, 2);
      EXPECT_LE(d.fractionDiffering, 0.01);
      EXPECT_GT(Compare(out, img.Bytes()).fractionDiffering, 0.01) << "the finishing changed nothing";
    }
  }
}

TEST(D3DComputeBackendDeage, FinishSharpensAWhole1920x1080Frame) {
  // Each three-channel blur pass covers 6,220,800 elements, more than one dispatch can: the runner splits it
  // inside the one compute context.
  constexpr int W = 1920, H = 1080;
  Affine2D A;  // the canonical square over the 512x512 middle of the frame
  A.a0 = A.a3 = kDim / 512.0;
  A.a4 = -(W / 2.0 - 256) * A.a0;
  A.a5 = -(H / 2.0 - 256) * A.a3;
  const RgbImage img = BlockImage(W, H, 5);
  const std::vector<float> mask = CanonMask();
  const DeageFinishParams p = FinishParams(A, 0.0, 1.0);
  D3DComputeBackend gpu;
  const std::vector<uint8_t> out = gpu.DeageFinish(img.Pixels(), W, H, mask, kDim, p);
  const auto d = Compare(out, ProcessorFinish(img, mask, A, p).Bytes());
  EXPECT_LE(d.maxLevels, 2);
  EXPECT_LE(d.fractionDiffering, 0.01);
  EXPECT_GT(Compare(out, img.Bytes()).fractionDiffering, 0.02);
}

TEST(D3DComputeBackendDeage, FinishIdentities) {
  D3DComputeBackend gpu;
  const Affine2D A = FaceTransform();
  const RgbImage flat = QuorvelTest::BlockImage(1, 1, 5);  // one colour
  std::vector<uint8_t> flatPx(size_t(90) * 70 * 3);
  for (size_t i = 0; i < flatPx.size(); ++i) flatPx[i] = flat.Bytes()[i % 3];
  const RgbImage flatImg(90, 70, flatPx);
  const RgbImage img = WrinkledImage(90, 70);
  const std::vector<float> mask = CanonMask();
  const std::vector<float> zeros(mask.size(), 0.0f);
  // A flat image, or a zero mask, comes back unchanged whatever the layers.
  EXPECT_EQ(gpu.DeageFinish(flatImg.Pixels(), 90, 70, mask, kDim, FinishParams(A, 1.5, 2.0)), flatPx);
  EXPECT_EQ(gpu.DeageFinish(img.Pixels(), 90, 70, zeros, kDim, FinishParams(A, 1.5, 2.0)), *img.Pixels());
  // A valley layer with cap 0 adds nothing, and no unsharp layer runs for k 0.
  DeageFinishParams capZero = FinishParams(A, 1.5, 0.0);
  capZero.cap = 0;
  EXPECT_EQ(gpu.DeageFinish(img.Pixels(), 90, 70, mask, kDim, capZero), *img.Pixels());
}

TEST(D3DComputeBackendDeage, FinishSigmaZeroIsNoBlur) {
  // A luma blur of sigma 0 (or NaN) is no blur at all: no valley is found and nothing is lifted, as on the
  // processor, instead of a kernel of NaN.
  D3DComputeBackend gpu;
  const Affine2D A = FaceTransform();
  const RgbImage img = WrinkledImage(77, 55);
  const std::vector<float> mask = CanonMask();
  for (double sigma : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    DeageFinishParams p = FinishParams(A, 1.5, 0.0);
    p.lumaSigma = sigma;
    EXPECT_EQ(gpu.DeageFinish(img.Pixels(), 77, 55, mask, kDim, p), *img.Pixels()) << sigma;
    // The same for the unsharp layer: blurred equals the image, so nothing sharpens.
    DeageFinishParams q = FinishParams(A, 0.0, 1.0);
    q.sharpSigma = sigma;
    EXPECT_EQ(gpu.DeageFinish(img.Pixels(), 77, 55, mask, kDim, q), *img.Pixels()) << sigma;
  }
}

TEST(D3DComputeBackendDeage, FinishRefusesBadArguments) {
  D3DComputeBackend gpu;
  const Affine2D A = FaceTransform();
  const RgbImage img = WrinkledImage(20, 10);
  const std::vector<float> mask = CanonMask();
  const auto shortSrc = std::make_shared<const std::vector<uint8_t>>(20 * 10 * 3 - 1, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(
      MessageOf<ArgumentError>([&] { gpu.DeageFinish(shortSrc, 20, 10, mask, kDim, FinishParams(A, 1, 0)); }),
      "src must be W*H*3");
  EXPECT_EQ(MessageOf<ArgumentError>([&] {
              gpu.DeageFinish(img.Pixels(), 20, 10, std::span(mask).first(mask.size() - 1), kDim,
                              FinishParams(A, 1, 0));
            }),
            "canonMask must be dim\u00b2");
  struct Layers {
    double gain, k;
  };
  for (const Layers& l :
       {Layers{0, 1e-9}, Layers{0, -1e-9}, Layers{-1, 0}, Layers{nan, nan}, Layers{nan, 0}}) {
    EXPECT_EQ(MessageOf<ArgumentError>(
                  [&] { gpu.DeageFinish(img.Pixels(), 20, 10, mask, kDim, FinishParams(A, l.gain, l.k)); }),
              "at least one finishing layer must be active")
        << l.gain << " " << l.k;
  }
}

TEST(D3DComputeBackendDeage, FinishGivesFreshResultsAcrossKeysAndAfterAFailure) {
  // Calls on one backend, with keys coming and going from the scratch cache and a failure in the middle of
  // the recorded passes, give what a fresh backend gives for each call.
  const Affine2D A = FaceTransform();
  const std::vector<float> mask = CanonMask();
  const std::vector<std::pair<int, int>> sizes = {{70, 40}, {71, 40}, {72, 40}, {73, 40},
                                                  {74, 40}, {71, 40}, {70, 40}, {70, 41}};
  D3DComputeBackend gpu;
  uint32_t seed = 40;
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const RgbImage img = BlockImage(w, h, ++seed);
    const DeageFinishParams p = FinishParams(A, 1.2, 1.0);
    // A failure after the valley passes were recorded: the unsharp kernel cannot be made.
    DeageFinishParams bad = p;
    bad.sharpSigma = 1e12;
    EXPECT_THROW(gpu.DeageFinish(img.Pixels(), w, h, mask, kDim, bad), ArgumentError);
    D3DComputeBackend fresh;
    EXPECT_EQ(gpu.DeageFinish(img.Pixels(), w, h, mask, kDim, p),
              fresh.DeageFinish(img.Pixels(), w, h, mask, kDim, p));
  }
  // The last four sizes used, most recent first: 72x40 went when 70x40 came back, 73x40 with 70x41.
  using Key = Quorvel::Windows::FinishChain::Key;
  EXPECT_EQ(gpu.FinishCacheKeys(),
            (std::vector<Key>{{70, 41, kDim}, {70, 40, kDim}, {71, 40, kDim}, {74, 40, kDim}}));
  gpu.Dispose();
  EXPECT_TRUE(gpu.FinishCacheKeys().empty());
  gpu.Dispose();
}

}  // namespace
