#pragma once
// The runner's Vulkan state, shared by its sources and hidden from its users.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/ComputeRunner.h"
#include "platform/gpu/VulkanHandles.h"

namespace Quorvel::Platform::Gpu {

struct Buffer::State {
  VkDevice device = VK_NULL_HANDLE;
  UniqueBuffer buffer;
  UniqueMemory memory;
  // The buffer as 32-bit words for texel reads; empty when the buffer exceeds the device's texel limit.
  UniqueBufferView words;
  // The buffer as texels of four 32-bit words; empty unless its length is a multiple of four within the
  // limit.
  UniqueBufferView quads;
  void* mapped = nullptr;  // host-visible, coherent, mapped for the buffer's life
  int64_t length = 0;
  BufferAccess access = BufferAccess::ReadOnly;
};

// The compiled form of one ShaderProgram; lives as long as the device.
struct PipelineEntry {
  UniqueSetLayout setLayout;
  UniquePipelineLayout layout;
  UniqueShaderModule module;
  UniquePipeline pipeline;
  uint32_t bindings = 0;
};

// What one submission needs: recycled across contexts so that steady work creates no Vulkan objects.
struct SubmissionSlot {
  UniqueCommandPool pool;
  VkCommandBuffer commands = VK_NULL_HANDLE;  // freed with the pool
  UniqueFence fence;
  std::vector<UniqueDescriptorPool> descriptorPools;
  size_t poolInUse = 0;
  std::vector<std::shared_ptr<Buffer::State>> kept;  // buffers the recorded work uses
};

struct Device::Impl {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  uint32_t memoryType = 0;
  VkDeviceSize maxStorageRange = 0;
  uint32_t maxTexelElements = 0;
  // Whether texel buffers of four 32-bit words a texel can be read.
  bool quadTexels = false;
  // Read-only buffers are read as texel buffers where a program has that form: a processor device gathers
  // texel reads across lanes, where it reads storage buffers one lane at a time.
  std::atomic<bool> texelReads = false;
  std::string name;
  bool cpu = false;

  std::mutex queueLock;  // vkQueueSubmit needs the queue to itself

  std::mutex pipelinesLock;
  std::map<const uint32_t*, std::unique_ptr<PipelineEntry>> pipelines;

  std::mutex slotsLock;
  std::vector<std::unique_ptr<SubmissionSlot>> freeSlots;

  const PipelineEntry& Pipeline(const ShaderProgram& program, bool texel);
  std::unique_ptr<SubmissionSlot> TakeSlot();
  void ReturnSlot(std::unique_ptr<SubmissionSlot> slot) noexcept;
  VkDescriptorSet AllocateSet(SubmissionSlot& slot, VkDescriptorSetLayout layout);
};

}  // namespace Quorvel::Platform::Gpu
