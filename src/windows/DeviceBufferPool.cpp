#include "windows/DeviceBufferPool.h"

namespace Quorvel::Windows {

namespace Gpu = Platform::Gpu;

namespace {

size_t Bytes(const Gpu::Buffer& b) {
  return static_cast<size_t>(b.Length()) * 4;
}

}  // namespace

DeviceBufferPool::DeviceBufferPool(Gpu::Device& device, size_t maxBytes)
    : device_(device), maxBytes_(maxBytes) {}

DeviceBufferPool::Lease::~Lease() {
  if (pool_ && buffer_) pool_->Give(std::move(buffer_));
}

DeviceBufferPool::Lease DeviceBufferPool::Take(Gpu::BufferAccess access, int64_t length) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->Access() == access && it->Length() == length) {
      Gpu::Buffer buffer = std::move(*it);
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
  if (bytes > maxBytes_) return;
  try {
    held_.push_front(std::move(buffer));
  } catch (...) {
    return;  // not kept: released here
  }
  heldBytes_ += bytes;
  while (heldBytes_ > maxBytes_) {
    heldBytes_ -= Bytes(held_.back());
    held_.pop_back();
  }
}

void DeviceBufferPool::Clear() noexcept {
  held_.clear();
  heldBytes_ = 0;
}

}  // namespace Quorvel::Windows
