// Input conversion and one run of the real face detector (build the tests first: they make the models).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "windows/OnnxDirectMlBackend.h"

namespace {

using Quorvel::Windows::OnnxDirectMlBackend;

// Joins the build-time QUORVEL_TEST_MODELS_DIR and the file name with a forward slash.
std::string Model(const char* name) {
  return std::string(QUORVEL_TEST_MODELS_DIR) + "/" + name;
}

void BM_BuildInputPlanar(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  OnnxDirectMlBackend backend(Model("planar.onnx"), {1}, std::nullopt, 1.0f / 255.0f, 0.0f, 0, true);
  // A uniform image of side*side RGB bytes, every one 77; the product is formed in int before the
  // cast, which holds for the registered sides (512 gives 786432).
  const std::vector<uint8_t> rgb(static_cast<size_t>(side * side * 3), 77);
  for (auto _ : state) benchmark::DoNotOptimize(backend.BuildInput(rgb, side, side));
  // Throughput counts input bytes only: side 128 gives 49152 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rgb.size()));
}
BENCHMARK(BM_BuildInputPlanar)->Arg(128)->Arg(256)->Arg(512);

void BM_DetectorRun(benchmark::State& state) {
  OnnxDirectMlBackend detector(Model("blazeface.onnx"), {1, 896, 16}, "regressors", 2.0f / 255.0f, -1.0f, 0,
                               true);
  // A mid-grey frame whose 49152 bytes match the 128 by 128 passed to RunRgbMulti below.
  const std::vector<uint8_t> rgb(128 * 128 * 3, 128);
  const std::vector<std::string> names = {"regressors", "classificators"};
  for (auto _ : state) benchmark::DoNotOptimize(detector.RunRgbMulti(rgb, 128, 128, names));
}
BENCHMARK(BM_DetectorRun);

}  // namespace
