// quorvel_process per 1280x720 frame on the test models, with every stage open, and the pipeline's own
// split of the time by stage as counters: with the library's worker pool at its default size, and with
// one thread (the processor path's loops on the caller alone).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "Quorvel.CApi/ErrorFiles.h"
#include "Quorvel.CApi/HandleRegistry.h"
#include "Quorvel.CApi/PipelineFrames.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "core/parallel/WorkerPool.h"

using namespace Quorvel::CApi;

namespace {

std::string InitError() {
  std::ifstream in(ErrorFiles::InitPath());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_QuorvelProcess1280x720(benchmark::State& state) {
  // Argument: threads of the library's pool, 0 for its default.
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(0)));
  state.counters["threads"] = Quorvel::Core::Parallel::WorkerPool::Shared()->Threads();
  constexpr int W = 1280, H = 720;
  void* handle = QuorvelCApi::Init(QuorvelTest::PipelineModelsDir().c_str(), nullptr);
  if (!handle) {
    state.SkipWithError(("quorvel_init failed: " + InitError()).c_str());
    return;
  }
  const std::vector<uint8_t> frame = QuorvelTest::PortraitFrame(W, H);
  std::vector<uint8_t> out(frame.size());
  const QuorvelParams params = QuorvelTest::AllStagesParams();

  for (auto _ : state) {
    const int status = QuorvelCApi::Process(handle, frame.data(), W, H, &params, out.data());
    if (status != 0) {
      state.SkipWithError(("quorvel_process returned " + std::to_string(status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }

  const auto target = HandleRegistry::Resolve(handle);
  if (target) {
    auto holder = std::get<std::shared_ptr<PipelineHolder>>(*target);
    PipelineHolder::Use use(*holder);
    const auto& p = use.Pipeline();
    state.counters["detMs"] = p.get_DetMs();
    state.counters["blazeMs"] = p.get_BlazeMs();
    state.counters["meshMs"] = p.get_MeshMs();
    state.counters["parseMs"] = p.get_ParseMs();
    state.counters["deageMs"] = p.get_DeageMs();
    state.counters["morphMs"] = p.get_MorphMs();
    state.counters["retouchMs"] = p.get_RetouchMs();
    state.counters["underEyeMs"] = p.get_UnderEyeMs();
    state.counters["relightMs"] = p.get_RelightMs();
  }
  state.SetItemsProcessed(state.iterations());
  QuorvelCApi::Free(handle);
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(0);
}
BENCHMARK(BM_QuorvelProcess1280x720)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
