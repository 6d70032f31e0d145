// Processor composites of the de-aged face: the capped composite of a full HD frame and the plain
// composite of a 720p frame with the face already warped into it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/parallel/WorkerPool.h"
#include "core/pipeline/DeageComposite.h"

namespace {

using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Maths::Affine2D;
using Quorvel::Core::Pipeline::DeageComposite;

RgbImage Noise(int w, int h, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (auto& v : px) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  return RgbImage(w, h, std::move(px));
}

void BM_ApplyCapped1080p(benchmark::State& state) {
  const int dim = 256;
  const RgbImage frame = Noise(1920, 1080, 1);
  const RgbImage deaged = Noise(dim, dim, 2);
  const RgbImage aligned = Noise(dim, dim, 3);
  const auto mask = DeageComposite::FaceMask(dim);
  const std::vector<double> bias{1.5, -0.5, 2};
  // A face of about 600 frame pixels in the middle of the frame.
  const Affine2D A{0.42, 0.03, -0.03, 0.42, -280, -100};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DeageComposite::ApplyCapped(frame, deaged, aligned, dim, *mask, bias, 0.8, A, 720));
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_ApplyCapped1080p)->Unit(benchmark::kMillisecond);

void BM_Apply720p(benchmark::State& state) {
  const RgbImage frame = Noise(1280, 720, 4);
  const RgbImage deaged = Noise(1280, 720, 5);
  const RgbImage aligned = Noise(1280, 720, 6);
  std::vector<float> mask(size_t(1280) * 720);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = float(i % 256) / 255.0f;
  const std::vector<double> bias{1.5, -0.5, 2};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeageComposite::Apply(frame, deaged, aligned, mask, bias, 0.8));
  }
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_Apply720p)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A face-sized soft disc of 150 pixels radius in the middle of a 1280x720 frame mask.
std::vector<float> FaceDisc() {
  std::vector<float> mask(size_t(1280) * 720, 0.0f);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const double d = std::hypot(x - 640.0, y - 330.0) / 150.0;
      if (d < 1) mask[size_t(y) * 1280 + x] = float(std::min(1.0, 2 * (1 - d)));
    }
  }
  return mask;
}

// The processor finishing of the default composite (wrinkle fill with the default values, then the unsharp
// mask), confined and parallel (argument 0: default pool; 1: one thread) or in its whole-frame form.
void BM_Finishing720p(benchmark::State& state) {
  const RgbImage frame = Noise(1280, 720, 7);
  const std::vector<float> mask = FaceDisc();
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(0)));
  Quorvel::Core::Pipeline::ScratchPlanes planes;
  for (auto _ : state) {
    const RgbImage filled =
        DeageComposite::ApplyFaceWrinkleFill(frame, mask, 1.0, 15, 80, 35, 40, 2.5, 45, 1, nullptr, &planes);
    benchmark::DoNotOptimize(DeageComposite::ApplyFaceUnsharp(filled, mask, 0.9, 1.4, nullptr, &planes));
  }
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_Finishing720p)->Arg(0)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Finishing720pReference(benchmark::State& state) {
  const RgbImage frame = Noise(1280, 720, 7);
  const std::vector<float> mask = FaceDisc();
  for (auto _ : state) {
    const RgbImage filled =
        DeageComposite::ApplyFaceWrinkleFillReference(frame, mask, 1.0, 15, 80, 35, 40, 2.5, 45, 1);
    benchmark::DoNotOptimize(DeageComposite::ApplyFaceUnsharpReference(filled, mask, 0.9, 1.4));
  }
}
BENCHMARK(BM_Finishing720pReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
