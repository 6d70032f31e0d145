// quorvel_process per frame on the test models, with every stage open, and the pipeline's own split of the
// time by stage as counters: at 1280x720 and 1920x1080, with the library's GPU compute backend and with
// none (every stage on the processor), the latter also with one thread (the processor loops on the caller
// alone).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "Quorvel.CApi/BackendFactory.h"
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

// The library's own backends, except that no compute backend is built.
class ProcessorOnlyFactory final : public IBackendFactory {
 public:
  InferencePtr CreateInference(const ModelRequest& request) override {
    return base_.CreateInference(request);
  }
  ComputePtr CreateCompute() override { return nullptr; }

 private:
  DefaultBackendFactory base_;
};

// Arguments: width, height, 1 for the GPU compute backend or 0 for none, threads of the library's pool (0 for
// its default).
void BM_QuorvelProcess(benchmark::State& state) {
  const int W = int(state.range(0)), H = int(state.range(1));
  Quorvel::Core::Parallel::WorkerPool::ReplaceShared(static_cast<int32_t>(state.range(3)));
  state.counters["threads"] = Quorvel::Core::Parallel::WorkerPool::Shared()->Threads();
  if (state.range(2) != 0) {
    BackendFactories::SetActiveForTesting(std::make_shared<DefaultBackendFactory>());
  } else {
    BackendFactories::SetActiveForTesting(std::make_shared<ProcessorOnlyFactory>());
  }
  void* handle = QuorvelCApi::Init(QuorvelTest::PipelineModelsDir().c_str(), nullptr);
  if (!handle) {
    state.SkipWithError(("quorvel_init failed: " + InitError()).c_str());
    return;
  }
  const std::vector<uint8_t> frame = QuorvelTest::PortraitFrame(W, H);
  std::vector<uint8_t> out(frame.size());
  const QuorvelParams params = QuorvelTest::AllStagesParams();

  // One untimed frame first: it builds the shaders' pipelines, the GPU buffers and the model sessions'
  // caches.
  if (QuorvelCApi::Process(handle, frame.data(), W, H, &params, out.data()) != 0) {
    state.SkipWithError("the first quorvel_process failed");
    QuorvelCApi::Free(handle);
    return;
  }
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
BENCHMARK(BM_QuorvelProcess)
    ->ArgNames({"w", "h", "gpu", "threads"})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 0, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
