// Processor path of the reshaping stage on a 1280x720 frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/parallel/WorkerPool.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphTriangles.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Imaging::RgbImage;

namespace {

RgbImage Frame(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 % 251);
  return RgbImage(w, h, std::move(p));
}

// Mesh points spread over the middle of the frame, with offsets that vary from point to point.
struct Face {
  std::vector<MeshPoint> points = std::vector<MeshPoint>(478);
  std::vector<MorphOffset> offsets = std::vector<MorphOffset>(468);
  Face() {
    for (int i = 0; i < 478; ++i) points[i] = {0.35 + 0.3 * (i % 22) / 21.0, 0.2 + 0.6 * (i / 22) / 21.0};
    for (int i = 0; i < 468; ++i) offsets[i] = {0.002 * std::sin(i), 0.002 * std::cos(i)};
  }
};

void BM_MorphRasterise(benchmark::State& state) {
  const Face f;
  for (auto _ : state) benchmark::DoNotOptimize(Morph::Rasterise(f.points, f.offsets, Triangles, 640, 360));
}
BENCHMARK(BM_MorphRasterise);

void BM_MorphWarp(benchmark::State& state) {
  const RgbImage img = Frame(1280, 720);
  std::vector<double> field(640 * 360 * 2);
  for (size_t i = 0; i < field.size(); ++i) field[i] = 0.003 * std::sin(double(i) * 0.001);
  for (auto _ : state) benchmark::DoNotOptimize(Morph::Warp(img, field, 640, 360, nullptr));
}
BENCHMARK(BM_MorphWarp);

void BM_MorphApply(benchmark::State& state) {
  const RgbImage img = Frame(1280, 720);
  const Face f;
  Morph::FieldEma ema(0.25);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Morph::Apply(img, f.points, f.offsets, Triangles, nullptr, &ema));
  }
}
BENCHMARK(BM_MorphApply);

// As the pipeline calls it: with the neck lift under the face, the running field and planes kept from frame
// to frame; argument: threads of the library's pool (0 for its default).
void BM_MorphApplyNeck(benchmark::State& state) {
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(0)));
  const RgbImage img = Frame(1280, 720);
  const Face f;
  const int n = 256;
  std::vector<float> neck(size_t(n) * n, 0.0f);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (y > 200 && std::abs(x - 128) < 50) neck[size_t(y) * n + x] = 0.9f;
    }
  }
  const Morph::NeckParams p{0.8, 0.5, 0.05, 0.4, 0.12, 0.4};
  Morph::FieldEma ema(0.25);
  ScratchPlanes planes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Morph::Apply(img, f.points, f.offsets, Triangles, neck, n, p, nullptr, &ema, &planes));
  }
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_MorphApplyNeck)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
