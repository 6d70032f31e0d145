#include "Quorvel.CApi/AsyncDeageEngine.h"

#include "core/errors/Exceptions.h"

namespace Quorvel::CApi {

AsyncDeageEngine::AsyncDeageEngine(std::shared_ptr<PipelineHolder> mainHolder,
                                   std::shared_ptr<PipelineHolder> inferHolder)
    : mainHolder_(std::move(mainHolder)), inferHolder_(std::move(inferHolder)) {
  if (!mainHolder_ || !inferHolder_) throw Core::ArgumentError("an asynchronous engine needs both holders");
}

void AsyncDeageEngine::Submit(PixelArray frame, int32_t width, int32_t height, double strength) {
  std::lock_guard lock(gate_);
  pending_ = Pending{std::move(frame), width, height, strength};
}

ResidualTriple AsyncDeageEngine::Latest() const {
  std::lock_guard lock(gate_);
  return latest_;
}

void AsyncDeageEngine::Publish(ResidualTriple triple) {
  if (!triple.Complete()) return;
  std::lock_guard lock(gate_);
  latest_ = std::move(triple);
}

AsyncDeageEngine::Pending AsyncDeageEngine::TakePending() {
  std::lock_guard lock(gate_);
  Pending taken = std::move(pending_);
  pending_ = Pending{};
  return taken;
}

void AsyncDeageEngine::Dispose() noexcept {
  // The worker is stopped here first once it exists.
  inferHolder_->Dispose();
  mainHolder_->Dispose();
}

}  // namespace Quorvel::CApi
