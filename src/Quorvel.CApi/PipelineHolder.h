#pragma once
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "Quorvel.CApi/BackendFactory.h"
#include "core/pipeline/QuorvelPipeline.h"

namespace Quorvel::CApi {

using Core::Pipeline::QuorvelPipeline;

// One backend the holder releases; an empty pointer stands for a slot with nothing in it.
using OwnedBackend = std::variant<InferencePtr, ComputePtr>;

// The object behind a synchronous handle: a pipeline and the backends it runs on, released one by one.
class PipelineHolder final {
 public:
  PipelineHolder(std::shared_ptr<QuorvelPipeline> pipeline, std::vector<OwnedBackend> owned);
  PipelineHolder(const PipelineHolder&) = delete;
  PipelineHolder& operator=(const PipelineHolder&) = delete;

  // Exclusive use of the pipeline for one call. A call that resolved the handle before a racing free
  // finishes first; one that comes after finds the holder released and fails.
  class Use {
   public:
    explicit Use(PipelineHolder& holder);
    QuorvelPipeline& Pipeline() const { return *holder_.pipeline_; }

   private:
    PipelineHolder& holder_;
    std::unique_lock<std::mutex> lock_;
  };

  const std::vector<OwnedBackend>& Owned() const { return owned_; }
  bool Disposed() const;

  // Releases the owned backends in list order, each inside its own guard: an empty entry or a failing
  // release is skipped and the next one still released. Later calls do nothing.
  void Dispose() noexcept;

 private:
  std::shared_ptr<QuorvelPipeline> pipeline_;
  std::vector<OwnedBackend> owned_;
  mutable std::mutex use_;  // guards pipeline use and disposed_
  bool disposed_ = false;
};

// Releases one backend entry; empty entries raise, so callers guard each call.
void DisposeBackend(const OwnedBackend& entry);

}  // namespace Quorvel::CApi
