/*
 * Runs a background worker that repeatedly takes the newest submitted frame from a one-slot
 * mailbox, computes its residual triple on the inference-only pipeline and stores it as the latest
 * result. The engine and the worker thread share one Shared block through shared_ptr. Its gate
 * mutex guards the mailbox, the latest triple and the end flags, while the atomic running flag and
 * the wake condition variable drive stopping. StopWorker, called from Dispose or the destructor,
 * clears running and waits up to the join bound. It then either joins the worker or detaches it
 * and leaves the release of the inference-only holder to the worker.
 */
#include "Quorvel.CApi/AsyncDeageEngine.h"

#include "Quorvel.CApi/ResidualCalls.h"
#include "core/errors/Exceptions.h"
#include "core/parameters/Settings.h"
#include "platform/threads/ThreadName.h"

namespace Quorvel::CApi {
namespace {

using Core::Parameters::ProcessSetting;
using Core::Parameters::Settings;

// Checked at compile time so the worker's name never exceeds the platform's thread-name limit.
static_assert(std::char_traits<char>::length(AsyncDeageEngine::kWorkerName) <= Platform::kMaxThreadName);

// Never destroyed: a worker of a handle that is never freed may still read it while the process exits.
ProcessSetting<int32_t>& GapSetting() {
  // The lambda reads the variable with a default of 16 and accepts only values of 0 or more; Get
  // evaluates it as ProcessSetting decides.
  static auto* setting = new ProcessSetting<int32_t>(
      [] { return Settings::Integer("QUORVEL_DEAGE_INFER_GAP_MS", 16, [](int32_t v) { return v >= 0; }); });
  return *setting;
}

}  // namespace

AsyncDeageEngine::AsyncDeageEngine(std::shared_ptr<PipelineHolder> mainHolder,
                                   std::shared_ptr<PipelineHolder> inferHolder,
                                   std::chrono::milliseconds joinBound)
    : mainHolder_(std::move(mainHolder)), shared_(std::make_shared<Shared>()), joinBound_(joinBound) {
  // A null holder throws ArgumentError here, before any worker can exist.
  if (!mainHolder_ || !inferHolder) throw Core::ArgumentError("an asynchronous engine needs both holders");
  shared_->inferHolder = std::move(inferHolder);
}

AsyncDeageEngine::~AsyncDeageEngine() {
  StopWorker();
}

PipelineHolder& AsyncDeageEngine::InferHolder() const {
  return *shared_->inferHolder;
}

int32_t AsyncDeageEngine::GapMs() {
  return GapSetting().Get();
}

void AsyncDeageEngine::Start() {
  if (worker_.joinable() || shared_->running.load(std::memory_order_acquire)) {
    throw Core::InvalidOperationError("the de-ageing worker has already been started");
  }
  // Set before the thread is created so the loop's first check sees it true; if creating the
  // thread throws, it is cleared again and the engine is left unstarted.
  shared_->running.store(true, std::memory_order_release);
  try {
    worker_ = std::thread([shared = shared_] { Loop(shared); });
  } catch (...) {
    shared_->running.store(false, std::memory_order_release);
    throw;
  }
}

// Overwrites any frame the worker has not yet taken, so only the newest submission is processed
// and nothing queues when the caller outpaces inference.
void AsyncDeageEngine::Submit(PixelArray frame, int32_t width, int32_t height, double strength) {
  std::lock_guard lock(shared_->gate);
  shared_->pending = Pending{std::move(frame), width, height, strength};
}

ResidualTriple AsyncDeageEngine::Latest() const {
  // Copied under the gate so the caller never sees a triple half-replaced by the worker.
  std::lock_guard lock(shared_->gate);
  return shared_->latest;
}

void AsyncDeageEngine::Publish(ResidualTriple triple) {
  // An incomplete triple is dropped before locking, so the stored triple is only ever replaced by
  // a complete one.
  if (!triple.Complete()) return;
  std::lock_guard lock(shared_->gate);
  shared_->latest = std::move(triple);
}

AsyncDeageEngine::Pending AsyncDeageEngine::TakePending() {
  std::lock_guard lock(shared_->gate);
  Pending taken = std::move(shared_->pending);
  // The explicit reset leaves the slot empty whatever a moved-from Pending holds, so the next take
  // finds no frame.
  shared_->pending = Pending{};
  return taken;
}

AsyncDeageEngine::StepResult AsyncDeageEngine::Step() {
  return StepOn(*shared_);
}

// Static and given the Shared block rather than this, so the worker thread, which holds only that
// block, can call it.
AsyncDeageEngine::StepResult AsyncDeageEngine::StepOn(Shared& shared) {
  Pending taken;
  {
    std::lock_guard lock(shared.gate);
    taken = std::move(shared.pending);
    shared.pending = Pending{};
  }
  if (!taken.frame) return StepResult::Idle;
  // Written so that a NaN strength is not skipped.
  if (taken.strength <= 0.001) return StepResult::Skipped;
  try {
    // Any exception from building the image, using the pipeline or ComputeResidual ends in
    // NothingPublished through the catch below.
    const RgbImage frame(taken.width, taken.height, std::move(taken.frame));
    ResidualTriple triple;
    bool ok = false;
    {
      // The Use object is scoped to the computation alone, so it is gone before the gate is locked
      // to publish.
      PipelineHolder::Use use(*shared.inferHolder);
      ok = ComputeResidual(use.Pipeline(), frame, taken.strength, triple);
    }
    if (ok && triple.Complete()) {
      std::lock_guard lock(shared.gate);
      shared.latest = std::move(triple);
      return StepResult::Published;
    }
  } catch (...) {
    // A frame without a face, a bad frame or a failing model: nothing is published, the loop goes on.
  }
  return StepResult::NothingPublished;
}

// The worker's pointer, captured in Start, keeps Shared and the inference-only holder alive even
// after the engine itself is destroyed.
void AsyncDeageEngine::Loop(const std::shared_ptr<Shared>& shared) {
  Platform::NameCurrentThread(kWorkerName);
  try {
    while (shared->running.load(std::memory_order_acquire)) {
      const StepResult result = StepOn(*shared);
      // After Idle or Skipped the worker polls again in kIdlePoll (2 ms); after an attempt that
      // ran inference it waits GapMs (16 ms by default), and a gap of 0 skips the wait.
      const auto pause = (result == StepResult::Idle || result == StepResult::Skipped)
                             ? kIdlePoll
                             : std::chrono::milliseconds(GapMs());
      if (pause.count() > 0) {
        // A sleep that Dispose cuts short.
        std::unique_lock lock(shared->gate);
        // The predicate lets StopWorker's notify end the pause early and ignores spurious wakeups;
        // the loop condition then sees running false.
        shared->wake.wait_for(lock, pause, [&] { return !shared->running.load(std::memory_order_acquire); });
      }
    }
  } catch (...) {
    // Only the pause can fail (out of memory); the worker then ends early.
  }
  std::shared_ptr<PipelineHolder> release;
  {
    // ended and releaseOnExit change only under the gate, so either StopWorker sees ended in time
    // or it sets releaseOnExit before the worker reads it; both sides never release the holder.
    std::lock_guard lock(shared->gate);
    shared->ended = true;
    if (shared->releaseOnExit) release = shared->inferHolder;
  }
  shared->wake.notify_all();
  // Released outside the gate, after the notify, so StopWorker's wait is not held up by a slow
  // release.
  if (release) release->Dispose();
}

// The result says whether the caller may release the inference-only holder itself.
bool AsyncDeageEngine::StopWorker() noexcept {
  shared_->running.store(false, std::memory_order_release);
  if (!worker_.joinable()) {
    // Never started, or stopped before; a worker that was left running still owns its holder.
    std::lock_guard lock(shared_->gate);
    return !shared_->releaseOnExit;
  }
  try {
    bool ended = false;
    {
      std::unique_lock lock(shared_->gate);
      shared_->wake.notify_all();
      // The notify wakes a worker sleeping in its pause; the wait then lasts at most joinBound_
      // (500 ms by default) for ended to become true.
      ended = shared_->wake.wait_for(lock, joinBound_, [&] { return shared_->ended; });
      // Set under the same lock as the check, so a worker that ends later is sure to see it and
      // release its holder.
      if (!ended) shared_->releaseOnExit = true;
    }
    if (ended) {
      worker_.join();
    } else {
      // The detached worker finishes its current attempt on its own pointer to Shared.
      worker_.detach();
    }
    return ended;
  } catch (...) {
    // Whatever failed, leave the worker to end and release its holder on its own.
    try {
      {
        std::lock_guard lock(shared_->gate);
        shared_->releaseOnExit = true;
      }
      if (worker_.joinable()) worker_.detach();
    } catch (...) {
    }
    return false;
  }
}

void AsyncDeageEngine::Dispose() noexcept {
  // The inference-only holder is released here only when the worker has ended; otherwise the
  // worker does it on exit. The worker never uses the main holder, so that one is released at
  // once.
  if (StopWorker()) shared_->inferHolder->Dispose();
  mainHolder_->Dispose();
}

}  // namespace Quorvel::CApi
