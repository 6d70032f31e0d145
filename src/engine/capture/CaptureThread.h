#pragma once
// The capture thread: reads samples back to back, converts and downscales them, hands the newest frame
// over and rewrites engine_timing.txt every 60 frames, until the camera's stream ends.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/capture/CaptureGeometry.h"
#include "engine/capture/FrameHandOver.h"
#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Engine {

struct CaptureStats {
  int64_t Frames = 0;  // samples that arrived (capFrames), dropped ones included
  int64_t FramesHandedOver = 0;
  int64_t FailedReads = 0;
  int64_t EmptyReads = 0;         // reads that returned neither a sample nor the end of the stream
  int64_t DroppedUnreadable = 0;  // samples whose bytes could not be reached
  int64_t DroppedShort = 0;       // samples shorter than the image they should hold
};

// The loop itself, on the calling thread; returns at the end of the stream. `geometry` must be the one
// start-up produced (stride not 0, processing size = capture size / DS made even) and `handOver` must
// hold ProcessingBytes(); otherwise std::invalid_argument.
CaptureStats capture_loop(Platform::Camera::ICameraReader& reader, const CaptureGeometry& geometry,
                          const std::filesystem::path& textFolder, FrameHandOver& handOver);

// The thread running capture_loop. It is detached: the process may end at any time, and nothing waits
// for it. The handle only lets an observer see that the loop has ended.
class CaptureThread {
 public:
  // Starts the thread, which owns `reader`. Throws std::system_error when no thread can be started.
  static CaptureThread Start(std::unique_ptr<Platform::Camera::ICameraReader> reader,
                             CaptureGeometry geometry, std::filesystem::path textFolder,
                             std::shared_ptr<FrameHandOver> handOver);

  bool HasEnded() const;
  // True when the loop ended within `timeout`.
  bool WaitForEnd(std::chrono::milliseconds timeout) const;
  // Valid once the loop has ended.
  CaptureStats Stats() const;

 private:
  struct State;
  explicit CaptureThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace Quorvel::Engine
