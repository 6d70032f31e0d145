#pragma once
// Device buffers kept for reuse, by access and length: on the software device creating and freeing a buffer
// costs more than the dispatches that use it, so the backend's per-call buffers come from here.
#include <cstddef>
#include <cstdint>
#include <list>

#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

class DeviceBufferPool {
 public:
  // Buffers given back beyond maxBytes are released, the least recently used first.
  explicit DeviceBufferPool(Platform::Gpu::Device& device, size_t maxBytes = size_t{512} << 20);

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
  Platform::Gpu::Device& device_;
  size_t maxBytes_;
  size_t heldBytes_ = 0;
  std::list<Platform::Gpu::Buffer> held_;  // most recently given back first
};

}  // namespace Quorvel::Windows
