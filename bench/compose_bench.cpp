// Processor composites of the de-aged face: the capped composite of a full HD frame and the plain
// composite of a 720p frame with the face already warped into it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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
