// The relight stage alone at 1280x720 with the pipeline's sliders (eyes, teeth, warmth, relight, hair
// tone), a face of the test portrait's size and a hair mask around it: on the processor with the default
// pool and with one thread, and through the GPU compute backend (host conversions, upload and read-back
// included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/parallel/WorkerPool.h"
#include "core/pipeline/Relight.h"
#include "support/Faces.h"
#include "windows/D3DComputeBackend.h"

namespace {

using Quorvel::Core::Detect::FaceAnchors;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Parallel::WorkerPool;
using Quorvel::Core::Parameters::ParameterBundle;
using Quorvel::Core::Pipeline::Relight;

constexpr int kW = 1280, kH = 720;

RgbImage Frame() {
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  uint32_t s = 5;
  for (auto& v : px) {
    s = s * 1664525u + 1013904223u;
    v = uint8_t(s >> 24);
  }
  return RgbImage(kW, kH, std::move(px));
}

FaceAnchors Face() {
  return QuorvelTest::FaceAt(0.465, 0.25, 0.045);
}

// A soft disc around the face with a ragged edge, as the hair matte gives, over the whole frame.
std::vector<float> Disc(int n, double cx, double cy, double r) {
  std::vector<float> m(size_t(n) * n);
  uint32_t s = 9;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      s = s * 1664525u + 1013904223u;
      const double d = std::hypot((x + 0.5) / n - cx, (y + 0.5) / n - cy) / r;
      m[size_t(y) * n + x] = d < 1 ? float((1 - d) * (0.6 + 0.4 * (s >> 8) / 16777216.0)) : 0.0f;
    }
  }
  return m;
}

ParameterBundle Sliders() {
  ParameterBundle b;
  b.EyeBrighten = 0.4;
  b.TeethWhiten = 0.4;
  b.Relight = 0.7;
  b.Warmth = 0.6;
  b.HairTone = 0.5;
  return b;
}

// Arguments: 1 for the GPU compute backend, threads of the pool (0 for its default).
void BM_Relight(benchmark::State& state) {
  static Quorvel::Windows::D3DComputeBackend backend;
  WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(1)));
  const RgbImage frame = Frame();
  const FaceAnchors anchors = Face();
  const ParameterBundle b = Sliders();
  const std::vector<float> hair = Disc(512, 0.45, 0.24, 0.16);
  const std::vector<float> skin = Disc(256, 0.465, 0.27, 0.05);
  auto* compute = state.range(0) != 0 ? &backend : nullptr;
  Relight::DebagEmaState debag;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Relight::Apply(frame, anchors, b, hair, 512, skin, 256, compute, &debag));
  }
  state.SetLabel(compute ? "gpu" : "processor");
  WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_Relight)
    ->ArgNames({"gpu", "threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
