/*
 * Reuses device buffers of exactly matching access and length. Take hands out a held match or
 * creates a new one. The lease gives the buffer back through Give when it ends. Trim, run on every
 * take and give, releases buffers from the least recent end.
 */
#include "windows/DeviceBufferPool.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;

namespace {

size_t Bytes(const Gpu::Buffer& b) {
  // Counts four bytes per element, so a buffer of 1000 elements counts as 4000 bytes against
  // maxBytes_.
  return static_cast<size_t>(b.Length()) * 4;
}

}  // namespace

DeviceBufferPool::DeviceBufferPool(Gpu::Device& device, size_t maxBytes, uint64_t keepTakes)
    : device_(device), maxBytes_(maxBytes), keepTakes_(keepTakes) {}

DeviceBufferPool::Lease::~Lease() {
  if (pool_ && buffer_) pool_->Give(std::move(buffer_));
}

DeviceBufferPool::Lease DeviceBufferPool::Take(Gpu::BufferAccess access, int64_t length) {
  // Counting before Trim lets this take release buffers that were given back more than keepTakes_
  // takes ago.
  ++takes_;
  Trim();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->buffer.Access() == access && it->buffer.Length() == length) {
      Gpu::Buffer buffer = std::move(it->buffer);
      held_.erase(it);
      heldBytes_ -= Bytes(buffer);
      return Lease(*this, std::move(buffer));
    }
  }
  return Lease(*this, Gpu::Buffer(device_, access, length));
}

void DeviceBufferPool::Give(Gpu::Buffer buffer) noexcept {
  if (!buffer) return;
  const size_t bytes = Bytes(buffer);
  // A buffer that could never fit under the limit is not kept: it is released when the parameter
  // goes out of scope.
  if (bytes > maxBytes_) return;
  try {
    held_.push_front(Held{std::move(buffer), takes_});
  } catch (...) {
    return;  // not kept: released here
  }
  heldBytes_ += bytes;
  Trim();
}

void DeviceBufferPool::Trim() noexcept {
  // The list runs from the latest given back to the earliest, so both kinds of release come off its end.
  while (!held_.empty() && (heldBytes_ > maxBytes_ || takes_ - held_.back().givenAt > keepTakes_)) {
    heldBytes_ -= Bytes(held_.back().buffer);
    held_.pop_back();
  }
}

void DeviceBufferPool::Clear() noexcept {
  held_.clear();
  heldBytes_ = 0;
}

}  // namespace Quorvel::Windows
