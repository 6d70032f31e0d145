#pragma once
// Device buffers kept for reuse, by access and length: on the software device creating and freeing a buffer
// costs more than the dispatches that use it, so the backend's per-call buffers come from here. What is kept
// follows what recent calls use: a buffer that none of the next keepTakes takes asks for is released, so
// after a change of frame size the buffers of the old size go within a few frames, while at a steady size
// every buffer is taken again long before that.
#include <cstddef>
#include <cstdint>
#include <list>

#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

class DeviceBufferPool {
 public:
  // A few frames' worth of takes: a 1280x720 frame with every stage open takes about 40 buffers.
  static constexpr uint64_t kKeepTakes = 256;

  // Buffers given back beyond maxBytes are released, the least recently used first; so is a buffer that
  // none of the keepTakes takes after its return asked for.
  explicit DeviceBufferPool(Platform::Gpu::Device& device, size_t maxBytes = size_t{512} << 20,
                            uint64_t keepTakes = kKeepTakes);

  // A buffer taken from the pool that goes back to it when the lease ends.
  class Lease {
   public:
    Lease(DeviceBufferPool& pool, Platform::Gpu::Buffer buffer) : pool_(&pool), buffer_(std::move(buffer)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Platform::Gpu::Buffer& operator*() { return buffer_; }
    Platform::Gpu::Buffer* operator->() { return &buffer_; }
    const Platform::Gpu::Buffer& Get() const { return buffer_; }

   private:
    DeviceBufferPool* pool_;
    Platform::Gpu::Buffer buffer_;
  };

  // A buffer of exactly length elements; its contents are whatever its last user left there.
  Lease Take(Platform::Gpu::BufferAccess access, int64_t length);
  // Hands a buffer to the pool for later reuse.
  void Give(Platform::Gpu::Buffer buffer) noexcept;
  // Releases every buffer held.
  void Clear() noexcept;
  size_t HeldBytes() const { return heldBytes_; }
  size_t HeldBuffers() const { return held_.size(); }

 private:
  struct Held {
    Platform::Gpu::Buffer buffer;
    uint64_t givenAt;  // takes_ when it came back
  };
  // Releases the buffers beyond the byte limit and those that have waited more than keepTakes_ takes.
  void Trim() noexcept;

  Platform::Gpu::Device& device_;
  size_t maxBytes_;
  uint64_t keepTakes_;
  uint64_t takes_ = 0;
  size_t heldBytes_ = 0;
  std::list<Held> held_;  // most recently given back first
};

}  // namespace Quorvel::Windows
