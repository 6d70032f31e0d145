#pragma once
// The newest captured frame, handed from the capture thread to the main thread. Frames are exchanged,
// never copied or queued: a frame offered before the last one was taken replaces it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Quorvel::Engine {

class FrameHandOver {
 public:
  // The hand-over buffer starts as `frameBytes` zero bytes, with no new frame.
  explicit FrameHandOver(size_t frameBytes);

  size_t FrameBytes() const noexcept { return frameBytes_; }

  // Capture thread: swaps `work` (FrameBytes() long) with the hand-over buffer under the lock and raises
  // the flag; `work` then holds the older buffer for the next frame. Throws std::invalid_argument on a
  // buffer of another size.
  void Offer(std::vector<uint8_t>& work);

  // Main thread: tests the flag without the lock.
  bool HasNewFrame() const noexcept { return newFrame_.load(); }

  // Main thread: when a new frame is waiting, swaps `input` (FrameBytes() long) with it under the lock,
  // clears the flag and returns true; otherwise leaves `input` and returns false. Throws
  // std::invalid_argument on a buffer of another size.
  bool Take(std::vector<uint8_t>& input);

  // The main thread's mean processing time in milliseconds (procMs), read by the capture thread.
  void StoreProcessingMs(double ms) noexcept { procMs_.store(ms); }
  double ProcessingMs() const noexcept { return procMs_.load(); }

 private:
  const size_t frameBytes_;
  std::mutex frameLock_;               // guards latestFrame_ and the swaps
  std::vector<uint8_t> latestFrame_;   // guarded by frameLock_
  std::atomic<bool> newFrame_{false};  // set under frameLock_, polled without it
  std::atomic<double> procMs_{0.0};
};

}  // namespace Quorvel::Engine
