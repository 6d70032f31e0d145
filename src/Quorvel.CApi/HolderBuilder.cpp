/*
 * Builds, from the active backend factory, the pipeline holders behind a handle. One is a main
 * holder with detector, mesh, de-ageing, parsing and hair-matte models plus GPU compute. The
 * other, optional, is an inference-only holder with detector, mesh and de-ageing models that
 * drives an asynchronous engine. PartialBuild records each backend as it is created and disposes
 * them all if a later step throws; Done disarms it once a holder owns them. BuildInitTarget
 * releases the main holder if anything after it fails, while a failed inference-only build falls
 * back to the main holder alone.
 */
#include "Quorvel.CApi/HolderBuilder.h"

#include <string>

#include "Quorvel.CApi/ModelTable.h"
#include "Quorvel.CApi/Utf8.h"

namespace Quorvel::CApi {
namespace {

// Backends built so far; released in build order unless the build completes.
class PartialBuild {
 public:
  // Each disposal has its own try, so one failing backend does not stop the others from being
  // released; nothing may escape a destructor.
  ~PartialBuild() {
    if (done_) return;
    for (const auto& b : built_) {
      try {
        DisposeBackend(b);
      } catch (...) {
      }
    }
  }
  template <class Ptr>
  Ptr Keep(Ptr backend) {
    built_.emplace_back(backend);
    return backend;
  }
  void Done() { done_ = true; }

 private:
  std::vector<OwnedBackend> built_;
  bool done_ = false;
};

// The asynchronous engine over both holders, its worker started. When the worker cannot start, the
// inference-only holder is released here and the failure ends the initialisation.
HandleTarget StartAsyncEngine(const std::shared_ptr<PipelineHolder>& main,
                              const std::shared_ptr<PipelineHolder>& infer) {
  try {
    // If Start throws, the unstarted engine is dropped, and its destructor's StopWorker finds no
    // thread to wait for.
    auto engine = std::make_shared<AsyncDeageEngine>(main, infer);
    engine->Start();
    return engine;
  } catch (...) {
    // Only the inference-only holder is released here; the rethrow reaches BuildInitTarget, which
    // releases the main holder.
    infer->Dispose();
    throw;
  }
}

}  // namespace

std::shared_ptr<PipelineHolder> HolderBuilder::BuildMainHolder(IBackendFactory& factory,
                                                               std::string_view folder) {
  const int32_t dim = ModelTable::YoungerDim();
  const std::string deageFile = ModelTable::DeageFileName();

  PartialBuild build;
  const InferencePtr detector = build.Keep(factory.CreateInference(ModelTable::Detector(folder)));
  const InferencePtr mesh = build.Keep(factory.CreateInference(ModelTable::MainMesh(folder)));
  const InferencePtr deage =
      build.Keep(factory.CreateInference(ModelTable::MainDeage(folder, deageFile, dim)));
  const InferencePtr parsing = build.Keep(factory.CreateInference(ModelTable::Parsing(folder)));
  const InferencePtr hairMatte = build.Keep(factory.CreateInference(ModelTable::HairMatte(folder)));
  // A compute failure comes after five models are open; PartialBuild then disposes all five.
  const ComputePtr compute = build.Keep(factory.CreateCompute());

  // The one detector backend fills both detector slots, so it appears twice in the owned list but
  // was recorded once in the build.
  auto pipeline = std::make_shared<QuorvelPipeline>(detector, detector, mesh, deage, parsing, hairMatte,
                                                    nullptr, compute);
  auto holder = std::make_shared<PipelineHolder>(
      std::move(pipeline),
      std::vector<OwnedBackend>{detector, detector, mesh, deage, parsing, hairMatte, compute});
  // Disarmed only after the holder exists: from here the holder owns the backends, and disarming
  // earlier would leave them unreleased if its construction threw.
  build.Done();
  return holder;
}

// Returns null on any failure instead of throwing, since the asynchronous engine is optional; the
// second argument is not used.
std::shared_ptr<PipelineHolder> HolderBuilder::BuildInferHolder(IBackendFactory& factory,
                                                                std::string_view folder,
                                                                std::string_view /*second*/) noexcept {
  try {
    const std::string deageFile = ModelTable::DeageFileName();

    PartialBuild build;
    const InferencePtr detector = build.Keep(factory.CreateInference(ModelTable::Detector(folder)));
    const InferencePtr mesh = build.Keep(factory.CreateInference(ModelTable::InferMesh(folder)));
    const InferencePtr deage = build.Keep(factory.CreateInference(ModelTable::InferDeage(folder, deageFile)));

    auto pipeline = std::make_shared<QuorvelPipeline>(detector, detector, mesh, deage, nullptr, nullptr,
                                                      nullptr, nullptr);
    auto holder = std::make_shared<PipelineHolder>(
        std::move(pipeline), std::vector<OwnedBackend>{detector, detector, mesh, deage});
    build.Done();
    return holder;
  } catch (...) {
    // By this point PartialBuild's destructor has disposed whatever was built.
    return nullptr;
  }
}

HandleTarget HolderBuilder::BuildInitTarget(IBackendFactory& factory, std::string_view folder,
                                            const char* extra) {
  auto main = BuildMainHolder(factory, folder);
  try {
    // With asynchronous mode off, the main holder alone is the handle's target and extra is never
    // read.
    if (!ModelTable::AsyncEnabled()) return main;
    const std::string second = Utf8(extra);
    auto infer = BuildInferHolder(factory, folder, second);
    // A failed inference-only build is not an error: the handle falls back to the main holder
    // alone.
    if (!infer) return main;
    return StartAsyncEngine(main, infer);
  } catch (...) {
    // Any failure after the main holder exists, from the Utf8 conversion to the engine start,
    // releases it before the rethrow ends initialisation.
    main->Dispose();
    throw;
  }
}

}  // namespace Quorvel::CApi
