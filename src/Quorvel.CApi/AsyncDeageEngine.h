#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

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
// that computes residual triples in the background. The caller submits each frame and composes the
// newest published triple.
//
// The background worker is not built yet, so nothing creates an engine outside the tests:
// initialisation in asynchronous mode still hands out a synchronous handle.
class AsyncDeageEngine final {
 public:
  AsyncDeageEngine(std::shared_ptr<PipelineHolder> mainHolder, std::shared_ptr<PipelineHolder> inferHolder);
  AsyncDeageEngine(const AsyncDeageEngine&) = delete;
  AsyncDeageEngine& operator=(const AsyncDeageEngine&) = delete;

  // False until the background worker exists.
  static constexpr bool kWorkerBuilt = false;

  PipelineHolder& MainHolder() const { return *mainHolder_; }
  PipelineHolder& InferHolder() const { return *inferHolder_; }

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

  // Releases the inference-only holder, then the main holder; never fails.
  void Dispose() noexcept;

 private:
  std::shared_ptr<PipelineHolder> mainHolder_;
  std::shared_ptr<PipelineHolder> inferHolder_;
  mutable std::mutex gate_;  // guards pending_ and latest_
  Pending pending_;
  ResidualTriple latest_;
};

}  // namespace Quorvel::CApi
