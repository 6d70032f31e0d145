// Processor paths of the imaging primitives at the sizes the pipeline uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/imaging/GaussianBlur.h"
#include "core/imaging/Warp.h"
#include "core/parallel/WorkerPool.h"

using namespace Quorvel::Core::Imaging;

namespace {

RgbImage Frame(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 % 251);
  return RgbImage(w, h, std::move(p));
}

void BM_CropResizeDetector(benchmark::State& state) {
  const RgbImage f = Frame(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(Warp::CropResize(f, 280, 0, 1000, 720, 128));
}
BENCHMARK(BM_CropResizeDetector);

void BM_CropResizeMesh(benchmark::State& state) {
  const RgbImage f = Frame(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(Warp::CropResize(f, 460, 180, 820, 540, 256));
}
BENCHMARK(BM_CropResizeMesh);

void BM_ToFrame(benchmark::State& state) {
  const RgbImage canon = Frame(256, 256);
  const Quorvel::Core::Maths::Affine2D t{0.9, 0.1, -0.1, 0.9, -400, -100};
  for (auto _ : state) benchmark::DoNotOptimize(Warp::ToFrame(canon, t, 1280, 720));
}
BENCHMARK(BM_ToFrame);

void BM_BlurPlane(benchmark::State& state) {
  std::vector<double> plane(256 * 256 * 3, 0.5);
  const double sigma = double(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(GaussianBlur::Blur(plane, 256, 256, 3, sigma));
}
BENCHMARK(BM_BlurPlane)->Arg(2)->Arg(8);

// One 1280x720 double plane, as the finishing passes blur it: sigma 15 (the luma blur) and 45 (the broad
// blur), through each twin this processor runs, on one thread and on the default pool.
void BM_BlurFramePlane(benchmark::State& state) {
  const auto& twins = GaussianBlur::AvailablePasses();
  const size_t twin = static_cast<size_t>(state.range(1));
  if (twin >= twins.size()) {
    state.SkipWithError("this processor has no such twin");
    return;
  }
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(2)));
  std::vector<double> plane(size_t(1280) * 720);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = double(i * 31 % 251);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GaussianBlur::BlurWith(*twins[twin], plane, 1280, 720, 1, double(state.range(0))));
  }
  state.SetLabel(twins[twin]->name);
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_BlurFramePlane)
    ->ArgsProduct({{15, 45}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"sigma", "twin", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: plain nested loops on one thread.
void BM_BlurFramePlaneReference(benchmark::State& state) {
  std::vector<double> plane(size_t(1280) * 720);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = double(i * 31 % 251);
  for (auto _ : state) benchmark::DoNotOptimize(GaussianBlur::BlurReference(plane, 1280, 720, 1, 15));
}
BENCHMARK(BM_BlurFramePlaneReference)->Unit(benchmark::kMillisecond);

}  // namespace
