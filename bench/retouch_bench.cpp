// Skin smoothing of a 1280x720 frame whose skin mask reaches every pixel, as the test models' parsing gives
// it: on the processor with one thread and with the default pool, with the planes kept between calls as the
// pipeline keeps them, against the plain whole-frame loops; and on the GPU compute backend.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/parallel/WorkerPool.h"
#include "core/pipeline/Retouch.h"
#include "windows/D3DComputeBackend.h"

using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Parallel::WorkerPool;
using Quorvel::Core::Pipeline::Retouch;
using Quorvel::Core::Pipeline::ScratchPlanes;
using Quorvel::Windows::D3DComputeBackend;

namespace {

constexpr int kW = 1280, kH = 720, kSide = 256;

RgbImage Frame() {
  std::vector<uint8_t> p(size_t(kW) * kH * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 % 251);
  return RgbImage(kW, kH, std::move(p));
}

// A mask above zero everywhere, highest in the middle.
std::vector<float> Mask() {
  std::vector<float> m(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double d = std::hypot(x - kSide / 2.0, y - kSide / 2.0) / kSide;
      m[size_t(y) * kSide + x] = float(0.05 + 0.9 * std::exp(-8 * d * d));
    }
  }
  return m;
}

// Arguments: 0 for the processor, 1 for the GPU; threads of the library's pool (0 for its default).
void BM_RetouchApply(benchmark::State& state) {
  WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(1)));
  const RgbImage img = Frame();
  const std::vector<float> mask = Mask();
  std::unique_ptr<D3DComputeBackend> gpu;
  if (state.range(0) != 0) gpu = std::make_unique<D3DComputeBackend>();
  ScratchPlanes planes;
  for (auto _ : state) {
    const RgbImage out = Retouch::Apply(img, mask, kSide, 0.7, gpu.get(), &planes);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetLabel(gpu ? "gpu" : "processor");
  WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_RetouchApply)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({0, 0})
    ->Args({1, 0})
    ->ArgNames({"gpu", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RetouchApplyReference(benchmark::State& state) {
  const RgbImage img = Frame();
  const std::vector<float> mask = Mask();
  for (auto _ : state) {
    const RgbImage out = Retouch::ApplyReference(img, mask, kSide, 0.7);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}
BENCHMARK(BM_RetouchApplyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
