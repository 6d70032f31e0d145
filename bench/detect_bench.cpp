// The model-input side of detection at 1280x720: the crops the detector, face mesh, parsing and hair models
// see (processor path and compute backend; with a new frame per call, as the first crop of each frame
// step, or with the frame already uploaded, as the later ones), and the parsing masks.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/detect/FaceParsing.h"
#include "core/imaging/Warp.h"
#include "windows/D3DComputeBackend.h"

using namespace Quorvel::Core::Imaging;
using Quorvel::Core::Detect::FaceParsing;
using Quorvel::Windows::D3DComputeBackend;

namespace {

RgbImage Frame(int w, int h, int seed) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i + seed) * 31 % 251);
  return RgbImage(w, h, std::move(p));
}

D3DComputeBackend* Gpu(bool on) {
  static D3DComputeBackend backend;
  return on ? &backend : nullptr;
}

struct Box {
  double x0, y0, x1, y1;
  int size;
};
// Detector square, mesh rectangle, whole frame for parsing, hair square.
constexpr Box kBoxes[] = {
    {280, 0, 1000, 720, 128}, {460, 180, 820, 540, 256}, {0, 0, 1280, 720, 256}, {280, 0, 1000, 720, 512}};

// Arguments: 1 for the compute backend, which crop, 1 for a new frame every call.
void BM_Crop(benchmark::State& state) {
  D3DComputeBackend* gpu = Gpu(state.range(0) != 0);
  const Box& b = kBoxes[state.range(1)];
  const RgbImage frames[] = {Frame(1280, 720, 0), Frame(1280, 720, 1)};
  int64_t i = 0;
  for (auto _ : state) {
    const RgbImage& f = frames[state.range(2) ? (i++ & 1) : 0];
    benchmark::DoNotOptimize(Warp::CropResize(f, b.x0, b.y0, b.x1, b.y1, b.size, gpu));
  }
  state.SetLabel(gpu ? "gpu" : "processor");
}
BENCHMARK(BM_Crop)
    ->ArgNames({"gpu", "box", "newFrame"})
    ->ArgsProduct({{0}, {0, 1, 2, 3}, {0}})
    ->ArgsProduct({{1}, {0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_CropReference(benchmark::State& state) {
  const Box& b = kBoxes[state.range(0)];
  const RgbImage f = Frame(1280, 720, 0);
  for (auto _ : state) benchmark::DoNotOptimize(Warp::CropResizeReference(f, b.x0, b.y0, b.x1, b.y1, b.size));
}
BENCHMARK(BM_CropReference)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The skin and neck masks from 256x256 parsing logits: each on its own, and both from one pass.
void BM_ParsingMasks(benchmark::State& state) {
  std::vector<float> logits(256 * 256 * FaceParsing::kClasses);
  for (size_t i = 0; i < logits.size(); ++i) logits[i] = float(int(i * 37 % 101) - 50) * 0.2f;
  const int32_t classes[] = {3, 2};
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(FaceParsing::ChannelMaskReference(logits, 256, 3));
      benchmark::DoNotOptimize(FaceParsing::ChannelMaskReference(logits, 256, 2));
    } else {
      benchmark::DoNotOptimize(FaceParsing::ChannelMasks(logits, 256, classes));
    }
  }
  state.SetLabel(state.range(0) ? "one pass" : "reference, each");
}
BENCHMARK(BM_ParsingMasks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
