/*
 * Hands frames over by swapping vectors under frameLock_; the atomic flag tells the main thread a
 * frame is waiting.
 */
#include "engine/capture/FrameHandOver.h"

#include <stdexcept>

namespace Quorvel::Engine {

FrameHandOver::FrameHandOver(size_t frameBytes) : frameBytes_(frameBytes), latestFrame_(frameBytes, 0) {}

void FrameHandOver::Offer(std::vector<uint8_t>& work) {
  if (work.size() != frameBytes_) throw std::invalid_argument("hand-over frame must be FrameBytes() long");
  std::lock_guard lock(frameLock_);
  latestFrame_.swap(work);
  newFrame_.exchange(true);
}

bool FrameHandOver::Take(std::vector<uint8_t>& input) {
  if (input.size() != frameBytes_) throw std::invalid_argument("hand-over frame must be FrameBytes() long");
  std::lock_guard lock(frameLock_);
  // The flag is read again under the lock, so a frame offered just before this cannot be missed or
  // taken twice.
  if (!newFrame_.load()) return false;
  latestFrame_.swap(input);
  newFrame_.exchange(false);
  return true;
}

}  // namespace Quorvel::Engine
