/*
 * Ties one pipeline to the backends it runs on. A single mutex serialises pipeline use and
 * release, so Dispose waits for a running Use to finish and any later Use fails.
 */
#include "Quorvel.CApi/PipelineHolder.h"

#include "core/errors/Exceptions.h"

namespace Quorvel::CApi {

void DisposeBackend(const OwnedBackend& entry) {
  std::visit(
      [](const auto& backend) {
        // Throwing on an empty slot is what lets Dispose's per-entry guard skip it.
        if (!backend) throw Core::InvalidOperationError("empty backend slot");
        backend->Dispose();
      },
      entry);
}

PipelineHolder::PipelineHolder(std::shared_ptr<QuorvelPipeline> pipeline, std::vector<OwnedBackend> owned)
    : pipeline_(std::move(pipeline)), owned_(std::move(owned)) {
  if (!pipeline_) throw Core::ArgumentError("a pipeline holder needs a pipeline");
}

PipelineHolder::Use::Use(PipelineHolder& holder) : holder_(holder), lock_(holder.use_) {
  // The flag is checked only after the lock is held, so the check and the pipeline use cannot
  // straddle a Dispose.
  if (holder_.disposed_) throw Core::InvalidOperationError("the pipeline of this handle has been released");
}

bool PipelineHolder::Disposed() const {
  std::lock_guard lock(use_);
  return disposed_;
}

void PipelineHolder::Dispose() noexcept {
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(use_);
  } catch (...) {
    // If the mutex cannot be locked, nothing is released and the flag stays unset.
    return;
  }
  if (disposed_) return;
  disposed_ = true;
  for (const auto& entry : owned_) {
    try {
      DisposeBackend(entry);
    } catch (...) {
      // One failed release must not keep the others alive.
    }
  }
}

}  // namespace Quorvel::CApi
