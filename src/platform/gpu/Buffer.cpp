/*
 * Creates GPU storage buffers of 4-byte elements whose memory stays mapped into the host for the
 * buffer's whole life, so uploads and read-backs are plain memcpy calls on the mapped pointer. The
 * constructor checks the length against the device's storage limit. It then creates the buffer,
 * allocates memory of the device's chosen type, binds and maps it, and adds texel views when the
 * device's limits allow. All Vulkan objects live in a shared State. Release drops only this
 * Buffer's reference, so other holders of the State keep it alive, and every accessor throws once
 * this Buffer has released it.
 */
#include <cstring>
#include <string>

#include "core/errors/Exceptions.h"
#include "platform/gpu/DeviceState.h"

namespace Quorvel::Platform::Gpu {

namespace {

// One float, int32 or uint32 element.
constexpr size_t kElementBytes = 4;

// The upper bound is the smaller of kMaxElements and what fits in the device's storage range.
// Example: a maxRange of 134217728 bytes allows at most 33554432 elements. The bound check comes
// first, so the multiplication is reached only for counts within kMaxElements.
void CheckLength(int64_t elements, VkDeviceSize maxRange) {
  if (elements < 1 || elements > kMaxElements ||
      static_cast<VkDeviceSize>(elements) * kElementBytes > maxRange) {
    throw Core::ArgumentOutOfRangeError(
        "GPU buffer length must be 1 to " +
        std::to_string(std::min<VkDeviceSize>(kMaxElements, maxRange / kElementBytes)) + " elements, got " +
        std::to_string(elements));
  }
}

}  // namespace

Buffer::Buffer(Device& device, BufferAccess access, int64_t elements) {
  Device::Impl& d = device.State();
  CheckLength(elements, d.maxStorageRange);
  // Each handle goes into state right after it is created, so state holds it before the next step
  // can throw.
  auto state = std::make_shared<State>();
  state->device = d.device;
  state->length = elements;
  state->access = access;

  auto info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = static_cast<VkDeviceSize>(elements) * kElementBytes;
  // The texel-buffer usage is what lets the word and quad views below be made on this buffer.
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer;
  Check(vkCreateBuffer(d.device, &info, nullptr, &buffer), "vkCreateBuffer");
  state->buffer = UniqueBuffer(d.device, buffer);

  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.device, buffer, &req);
  // memoryTypeBits has one bit per allowed memory type. Example: with d.memoryType 2, bit value 4
  // must be set.
  if (!(req.memoryTypeBits & (1u << d.memoryType))) {
    throw Core::SystemError("GPU: storage buffers cannot live in host-visible memory on " + d.name);
  }
  auto alloc = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // req.size may be larger than info.size (alignment), and the allocation must use the driver's
  // figure.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = d.memoryType;
  VkDeviceMemory memory;
  Check(vkAllocateMemory(d.device, &alloc, nullptr, &memory), "vkAllocateMemory");
  state->memory = UniqueMemory(d.device, memory);
  Check(vkBindBufferMemory(d.device, buffer, memory, 0), "vkBindBufferMemory");
  // Freeing the memory unmaps it.
  Check(vkMapMemory(d.device, memory, 0, VK_WHOLE_SIZE, 0, &state->mapped), "vkMapMemory");
  const auto makeView = [&](VkFormat format) {
    auto view = Make<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    view.buffer = buffer;
    view.format = format;
    view.offset = 0;
    view.range = info.size;
    VkBufferView made;
    Check(vkCreateBufferView(d.device, &view, nullptr, &made), "vkCreateBufferView");
    return UniqueBufferView(d.device, made);
  };
  // The word view reads one uint per element, so it exists only when the element count fits the
  // device's texel limit.
  if (elements <= d.maxTexelElements) state->words = makeView(VK_FORMAT_R32_UINT);
  // Each quad texel covers four elements. Example: 4096 elements give 1024 quads and need a limit
  // of at least 1024, while 10 elements give no quad view at all.
  if (elements % 4 == 0 && elements / 4 <= d.maxTexelElements && d.quadTexels) {
    state->quads = makeView(VK_FORMAT_R32G32B32A32_UINT);
  }
  state_ = std::move(state);
}

// The length is taken from the span, so Upload's count check always passes. An empty span gives 0
// elements, and CheckLength throws.
Buffer Buffer::FromFloats(Device& device, BufferAccess access, std::span<const float> values) {
  Buffer b(device, access, static_cast<int64_t>(values.size()));
  b.Upload(values);
  return b;
}

Buffer Buffer::FromInts(Device& device, BufferAccess access, std::span<const int32_t> values) {
  Buffer b(device, access, static_cast<int64_t>(values.size()));
  b.Upload(values);
  return b;
}

int64_t Buffer::Length() const {
  return state_ ? state_->length : 0;
}
BufferAccess Buffer::Access() const {
  return state_ ? state_->access : BufferAccess::ReadOnly;
}

void Buffer::Write(const void* host, size_t count) {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  // Longer sources are accepted, but only the first length elements are copied.
  if (count < static_cast<size_t>(state_->length)) {
    throw Core::ArgumentError("GPU upload needs at least " + std::to_string(state_->length) +
                              " elements, got " + std::to_string(count));
  }
  // Copies exactly length × 4 bytes. Example: 1000 elements copy 4000 bytes.
  std::memcpy(state_->mapped, host, static_cast<size_t>(state_->length) * kElementBytes);
}

void Buffer::Copy(void* host, size_t count) const {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  if (count < static_cast<size_t>(state_->length)) {
    throw Core::ArgumentError("GPU read-back needs room for " + std::to_string(state_->length) +
                              " elements, got " + std::to_string(count));
  }
  std::memcpy(host, state_->mapped, static_cast<size_t>(state_->length) * kElementBytes);
}

void Buffer::Upload(std::span<const float> host) {
  Write(host.data(), host.size());
}
void Buffer::Upload(std::span<const int32_t> host) {
  Write(host.data(), host.size());
}
void Buffer::Read(std::span<float> host) const {
  Copy(host.data(), host.size());
}
void Buffer::Read(std::span<int32_t> host) const {
  Copy(host.data(), host.size());
}

// On a released buffer Length is 0, so the vector is empty, and Read still throws through Copy's
// check.
std::vector<float> Buffer::ReadFloats() const {
  std::vector<float> out(static_cast<size_t>(Length()));
  Read(out);
  return out;
}

std::vector<int32_t> Buffer::ReadInts() const {
  std::vector<int32_t> out(static_cast<size_t>(Length()));
  Read(out);
  return out;
}

// The span points straight at the mapped memory, so writes through it need no Upload. It is valid
// only while this Buffer still holds the State.
std::span<float> Buffer::HostFloats() {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  return {static_cast<float*>(state_->mapped), static_cast<size_t>(state_->length)};
}

std::span<const int32_t> Buffer::HostInts() const {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  return {static_cast<const int32_t*>(state_->mapped), static_cast<size_t>(state_->length)};
}

// The same memory seen as raw 32-bit words, with one word per element.
std::span<uint32_t> Buffer::HostWords() {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  return {static_cast<uint32_t*>(state_->mapped), static_cast<size_t>(state_->length)};
}

std::span<const uint32_t> Buffer::HostWords() const {
  if (!state_) throw Core::InvalidOperationError("GPU buffer used after release");
  return {static_cast<const uint32_t*>(state_->mapped), static_cast<size_t>(state_->length)};
}

// After this, Length returns 0, Access returns ReadOnly and every data accessor throws.
void Buffer::Release() noexcept {
  state_.reset();
}

}  // namespace Quorvel::Platform::Gpu
