#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Quorvel.CApi/PipelineHolder.h"
#include "core/imaging/RgbImage.h"

namespace Quorvel::CApi {

using Core::Imaging::PixelArray;
using Core::Pipeline::BiasArray;

// A residual triple: de-aged canonical image, aligned canonical crop, colour bias.
struct ResidualTriple {
  PixelArray deaged;
  PixelArray aligned;
  BiasArray bias;

  bool Complete() const { return deaged && aligned && bias; }
};

// The object behind an asynchronous handle: the caller's full pipeline plus an inference-only pipeline
// that a background worker drives. The caller submits each frame and composes the newest triple the
// worker has published; the worker always takes the newest submitted frame, never a queue.
//
// Frames and triples are shared, immutable arrays: neither side copies or writes them, and each stays
// alive while anyone still holds it. The worker shares ownership of the mailbox and of the
// inference-only holder, so a release that stops waiting for a busy worker leaves it running on valid
// objects; the worker then releases that holder itself when it ends.
class AsyncDeageEngine final {
 public:
  // Linux limits thread names to 15 characters.
  static constexpr const char* kWorkerName = "quorvel-deage-i";
  static constexpr std::chrono::milliseconds kJoinBound{500};
  static constexpr std::chrono::milliseconds kIdlePoll{2};

  // joinBound is how long Dispose waits for the worker; tests that need the ordered release of an idle
  // worker on a loaded machine pass a longer one.
  AsyncDeageEngine(std::shared_ptr<PipelineHolder> mainHolder, std::shared_ptr<PipelineHolder> inferHolder,
                   std::chrono::milliseconds joinBound = kJoinBound);
  AsyncDeageEngine(const AsyncDeageEngine&) = delete;
  AsyncDeageEngine& operator=(const AsyncDeageEngine&) = delete;
  // Stops a worker that Dispose never stopped, with the same bounded wait.
  ~AsyncDeageEngine();

  PipelineHolder& MainHolder() const { return *mainHolder_; }
  PipelineHolder& InferHolder() const;

  // Starts the background worker. Raises when the thread cannot be made; at most once.
  void Start();

  // Replaces the pending frame (a one-slot mailbox); the pixel array is shared, never copied.
  void Submit(PixelArray frame, int32_t width, int32_t height, double strength);
  // The newest published triple; all parts empty before the first publication.
  ResidualTriple Latest() const;
  // Stores a complete triple as the newest one.
  void Publish(ResidualTriple triple);

  struct Pending {
    PixelArray frame;
    int32_t width = 0, height = 0;
    double strength = 0;
  };
  // Takes the pending frame and empties the slot.
  Pending TakePending();

  // One pass of the worker's loop without its pause: take the pending frame and, unless there is none
  // or its strength is 0.001 or less, compute its triple on the inference-only pipeline and publish it.
  // Any failure is swallowed. The worker calls it; tests call it on an engine that was not started.
  enum class StepResult { Idle, Skipped, Published, NothingPublished };
  StepResult Step();

  // Milliseconds the worker pauses after each attempt: QUORVEL_DEAGE_INFER_GAP_MS (0 or more, default
  // 16), read once per process.
  static int32_t GapMs();

  // Stops the worker (waiting at most the join bound), then releases the inference-only holder and the
  // main holder. When the worker is still busy after the wait, the main holder is released at once and
  // the worker releases the inference-only holder when its current attempt ends. Never fails.
  void Dispose() noexcept;

 private:
  // What the worker shares with the engine; lives until the last of the two lets go.
  struct Shared {
    std::shared_ptr<PipelineHolder> inferHolder;
    mutable std::mutex gate;       // guards pending, latest, ended and releaseOnExit
    std::condition_variable wake;  // Running cleared, worker ended
    Pending pending;
    ResidualTriple latest;
    std::atomic<bool> running{false};
    bool ended = false;
    bool releaseOnExit = false;
  };

  static StepResult StepOn(Shared& shared);
  static void Loop(const std::shared_ptr<Shared>& shared);
  // Clears Running and waits for the worker at most the join bound; true when it has ended (or never
  // started). A worker still busy is detached and told to release its holder on its way out.
  bool StopWorker() noexcept;

  std::shared_ptr<PipelineHolder> mainHolder_;
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds joinBound_;
  std::thread worker_;
};

}  // namespace Quorvel::CApi
