// The GPU path against the processor path of the blur and the warps at camera frame sizes. The GPU figures
// include the host conversions and the upload and read-back of every call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/imaging/GaussianBlur.h"
#include "core/imaging/Warp.h"
#include "core/maths/Affine2D.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphTriangles.h"
#include "windows/D3DComputeBackend.h"

using namespace Quorvel::Core::Imaging;
using Quorvel::Core::Pipeline::Morph;
using Quorvel::Windows::D3DComputeBackend;

namespace {

RgbImage Frame(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 % 251);
  return RgbImage(w, h, std::move(p));
}

// One backend for the whole program, as the library holds one per handle.
D3DComputeBackend* Gpu(bool on) {
  static D3DComputeBackend backend;
  return on ? &backend : nullptr;
}

void Label(benchmark::State& state) {
  state.SetLabel(state.range(0) ? "gpu" : "processor");
}

// Three-channel blur of a whole frame, as skin smoothing does; sigma 3 gives 19 taps.
void BM_Blur(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  const std::vector<double> data(f.Bytes().begin(), f.Bytes().end());
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(GaussianBlur::Blur(data, w, h, 3, 3.0, gpu));
  Label(state);
}
BENCHMARK(BM_Blur)
    ->Args({0, 1280, 720})
    ->Args({1, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// One-channel blur of a whole frame with a wide reach, as the under-eye donor blur does (sigma 28, 169 taps).
void BM_BlurWide(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  std::vector<double> data(size_t(w) * h);
  for (size_t i = 0; i < data.size(); ++i) data[i] = f.Bytes()[i * 3];
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(GaussianBlur::Blur(data, w, h, 1, 28.0, gpu));
  Label(state);
}
BENCHMARK(BM_BlurWide)->Args({0, 1280, 720})->Args({1, 1280, 720})->Unit(benchmark::kMillisecond);

// Three-channel blur of a face-sized window of the frame into a kept plane, as skin smoothing does on the
// processor (BlurRect) and on the compute backend (BlurRectOn).
void BM_BlurWindow(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  const std::vector<double> data(f.Bytes().begin(), f.Bytes().end());
  std::vector<double> out(data.size()), scratch(data.size());
  const PixelRect window{w / 4, h / 5, w * 3 / 4, h * 4 / 5};
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) {
    if (gpu) {
      GaussianBlur::BlurRectOn(*gpu, data, out, w, h, 3, 3.0, window);
    } else {
      GaussianBlur::BlurRect(data, out, scratch, w, h, 3, 3.0, window);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Label(state);
}
BENCHMARK(BM_BlurWindow)->Args({0, 1280, 720})->Args({1, 1280, 720})->Unit(benchmark::kMillisecond);

// A rotated and scaled resampling of a whole frame into a frame of the same size (the frame stays uploaded
// between calls, as it does within one frame step).
void BM_AffineWarp(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  const Quorvel::Core::Maths::Affine2D t{
      0.9 * std::cos(0.1), 0.9 * std::sin(0.1), -0.9 * std::sin(0.1), 0.9 * std::cos(0.1), 40, -30};
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(Warp::ToFrame(f, t, w, h, gpu));
  Label(state);
}
BENCHMARK(BM_AffineWarp)
    ->Args({0, 1280, 720})
    ->Args({1, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The morph warp of a whole frame through a half-resolution field.
void BM_MorphWarp(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  const int gw = w / 2, gh = h / 2;
  std::vector<double> field(size_t(gw) * gh * 2);
  for (size_t i = 0; i < field.size(); ++i) field[i] = 0.01 * std::sin(double(i) * 0.001);
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(Morph::Warp(f, field, gw, gh, gpu));
  Label(state);
}
BENCHMARK(BM_MorphWarp)
    ->Args({0, 1280, 720})
    ->Args({1, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The whole reshaping stage as the pipeline runs it, for a face in the middle of the frame: field, running
// average, blur and warp.
void BM_MorphApply(benchmark::State& state) {
  const int w = int(state.range(1)), h = int(state.range(2));
  const RgbImage f = Frame(w, h);
  std::vector<Quorvel::Core::Pipeline::MeshPoint> points(478);
  std::vector<Quorvel::Core::Pipeline::MorphOffset> offsets(468);
  for (int i = 0; i < 478; ++i) points[i] = {0.4 + 0.2 * std::sin(i * 0.7), 0.45 + 0.25 * std::cos(i * 1.3)};
  for (int i = 0; i < 468; ++i) offsets[i] = {0.002 * std::sin(i), 0.002 * std::cos(i)};
  Morph::FieldEma ema(0.25);
  Quorvel::Core::Pipeline::ScratchPlanes planes;
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Morph::Apply(f, points, offsets, Quorvel::Core::Pipeline::Triangles, gpu, &ema, &planes));
  }
  Label(state);
}
BENCHMARK(BM_MorphApply)->Args({0, 1280, 720})->Args({1, 1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
