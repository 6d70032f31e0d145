// The GPU de-age composite, finishing chain and relight of the compute backend against their processor
// paths, at 1280x720 and 1920x1080. The finishing runs over the whole frame with the de-age stage's default
// values; the relight with every face treatment, a grade and hair tone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/imaging/Warp.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "core/pipeline/Relight.h"
#include "windows/D3DComputeBackend.h"
#include "windows/GpuAgreement.h"

namespace {

using Quorvel::Core::Backends::DeageFinishParams;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Imaging::Warp;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::DeageComposite;
using Quorvel::Core::Pipeline::QuorvelPipeline;
using Quorvel::Core::Pipeline::Relight;
using Quorvel::Windows::D3DComputeBackend;

// Side of the square canonical images and mask: Inputs builds deaged, aligned and mask at this
// size, and FaceTransform scales the frame onto it.
constexpr int kDim = 256;

// A face of about half the frame height in the middle of the frame.
Affine2D FaceTransform(int w, int h) {
  // Half the frame height spans kDim canonical pixels: 256 / 360 ≈ 0.711 at 720 rows, 256 / 540 ≈
  // 0.474 at 1080.
  const double s = kDim / (0.5 * h);
  Affine2D A;
  A.a0 = s;
  A.a3 = s;
  // The translations put the frame centre on the canonical centre: at 1280x720, a4 = 128 - 0.711 *
  // 640 ≈ -327.1 and a5 = 128 - 0.711 * 360 = -128.
  A.a4 = kDim / 2.0 - s * w / 2.0;
  A.a5 = kDim / 2.0 - s * h / 2.0;
  return A;
}

// Every de-age benchmark builds one of these per size: a synthetic wrinkled frame, two different
// block images in canonical space, a copy of the face mask and the transform.
struct Inputs {
  int w, h;
  RgbImage frame, deaged, aligned;
  std::vector<float> mask;
  std::vector<double> bias{2, -1, 1};
  Affine2D A;
  Inputs(int w_, int h_)
      : w(w_),
        h(h_),
        frame(QuorvelTest::WrinkledImage(w_, h_)),
        deaged(QuorvelTest::BlockImage(kDim, kDim, 1)),
        aligned(QuorvelTest::BlockImage(kDim, kDim, 2)),
        mask(*DeageComposite::FaceMask(kDim)),
        A(FaceTransform(w_, h_)) {}

  // The transform is packed with a2 into b and a1 into c, the same order DeageFused receives it
  // below (a0, a2, a1, a3, a4, a5).
  DeageFinishParams Finish() const {
    DeageFinishParams p;
    p.a = A.a0, p.b = A.a2, p.c = A.a1, p.d = A.a3, p.tx = A.a4, p.ty = A.a5;
    p.gain = 1.44, p.lumaSigma = 15, p.cap = 80, p.darkFloor = 35, p.range = 40;
    p.corrSigma = 2.5, p.broadSigma = 45, p.broadK = 1, p.k = 0.9, p.sharpSigma = 1.4;
    return p;
  }
};

// Times one backend call that takes the canonical images and mask directly. The processor twin
// below does the warps and the composite as separate steps.
void BM_DeageFusedGpu(benchmark::State& state) {
  const Inputs in(int(state.range(0)), int(state.range(1)));
  D3DComputeBackend gpu;
  for (auto _ : state) {
    auto out = gpu.DeageFused(in.frame.Pixels(), in.w, in.h, in.deaged.Bytes(), in.aligned.Bytes(), kDim,
                              in.mask, in.bias, 0.8, in.A.a0, in.A.a2, in.A.a1, in.A.a3, in.A.a4, in.A.a5);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DeageCompositeProcessor(benchmark::State& state) {
  const Inputs in(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    // The mask warp and both image warps sit inside the loop, so the processor figure includes
    // bringing all three to the frame each iteration, not only the composite.
    const auto maskF = QuorvelPipeline::WarpMaskToFrame(in.mask, in.A, in.w, in.h, nullptr);
    const RgbImage d = Warp::ToFrame(in.deaged, in.A, in.w, in.h, nullptr);
    const RgbImage a = Warp::ToFrame(in.aligned, in.A, in.w, in.h, nullptr);
    const RgbImage out = DeageComposite::Apply(in.frame, d, a, maskF, in.bias, 0.8, nullptr);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}

void BM_DeageFinishGpu(benchmark::State& state) {
  const Inputs in(int(state.range(0)), int(state.range(1)));
  D3DComputeBackend gpu;
  const DeageFinishParams p = in.Finish();
  for (auto _ : state) {
    // The canonical mask and kDim go in with the transform held in p, while the processor twin
    // warps the mask to the frame itself.
    auto out = gpu.DeageFinish(in.frame.Pixels(), in.w, in.h, in.mask, kDim, p);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DeageFinishProcessor(benchmark::State& state) {
  const Inputs in(int(state.range(0)), int(state.range(1)));
  const DeageFinishParams p = in.Finish();
  for (auto _ : state) {
    const auto maskF = QuorvelPipeline::WarpMaskToFrame(in.mask, in.A, in.w, in.h, nullptr);
    RgbImage out =
        DeageComposite::ApplyFaceWrinkleFill(in.frame, maskF, p.gain, p.lumaSigma, p.cap, p.darkFloor,
                                             p.range, p.corrSigma, p.broadSigma, p.broadK, nullptr);
    // Unsharp takes the wrinkle-filled image, so the two passes must run in this order.
    out = DeageComposite::ApplyFaceUnsharp(out, maskF, p.k, p.sharpSigma, nullptr);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}

struct RelightInputs {
  RgbImage frame;
  Quorvel::Core::Detect::FaceAnchors anchors;
  Quorvel::Core::Parameters::ParameterBundle bundle;
  // The hair plane is 512x512 and the skin plane 256x256; these sides are passed to Relight::Apply
  // alongside them.
  std::vector<float> hair = std::vector<float>(512 * 512), skin = std::vector<float>(256 * 256);
  RelightInputs(int w, int h) : frame(QuorvelTest::WrinkledImage(w, h)) {
    auto& a = anchors;
    a.IrisBX = 0.45, a.IrisBY = 0.40, a.IrisAX = 0.55, a.IrisAY = 0.40;
    a.NoseTipX = 0.50, a.NoseTipY = 0.50;
    a.MouthCornerAX = 0.46, a.MouthCornerAY = 0.60, a.MouthCornerBX = 0.54, a.MouthCornerBY = 0.60;
    a.EyeMidX = 0.50, a.EyeTopY = 0.345, a.EyeDist = 0.10;
    a.MouthMinX = 0.46, a.MouthMinY = 0.58, a.MouthMaxX = 0.54, a.MouthMaxY = 0.62;
    a.Valid = true;
    bundle.EyeBrighten = 0.5, bundle.TeethWhiten = 0.5, bundle.Warmth = 0.6, bundle.Relight = 0.6;
    bundle.HairTone = 0.5;
    // i / 512 is the row, so hair is 0.9 on rows 0 to 149 and zero below.
    for (size_t i = 0; i < hair.size(); ++i) hair[i] = float(i / 512) < 150 ? 0.9f : 0.0f;
    // Skin is 0.8 on rows 81 to 255 of the 256-row mask and zero above.
    for (size_t i = 0; i < skin.size(); ++i) skin[i] = float(i / 256) > 80 ? 0.8f : 0.0f;
  }
};

void BM_RelightGpu(benchmark::State& state) {
  const RelightInputs in(int(state.range(0)), int(state.range(1)));
  D3DComputeBackend gpu;
  for (auto _ : state) {
    const RgbImage out =
        Relight::Apply(in.frame, in.anchors, in.bundle, in.hair, 512, in.skin, 256, &gpu, nullptr);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}

void BM_RelightProcessor(benchmark::State& state) {
  const RelightInputs in(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    const RgbImage out =
        Relight::Apply(in.frame, in.anchors, in.bundle, in.hair, 512, in.skin, 256, nullptr, nullptr);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}

// Shared argument lists: each benchmark registered below runs at 1280x720 and 1920x1080, read back
// as range(0) and range(1), and reports milliseconds.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DeageFusedGpu)->Apply(Sizes);
BENCHMARK(BM_DeageCompositeProcessor)->Apply(Sizes);
BENCHMARK(BM_DeageFinishGpu)->Apply(Sizes);
// Capped at two iterations, so each size runs the processor finishing only twice.
BENCHMARK(BM_DeageFinishProcessor)->Apply(Sizes)->Iterations(2);
BENCHMARK(BM_RelightGpu)->Apply(Sizes);
BENCHMARK(BM_RelightProcessor)->Apply(Sizes);

}  // namespace
