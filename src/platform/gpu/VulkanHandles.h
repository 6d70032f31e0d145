#pragma once
// One owning wrapper per Vulkan handle type that a device destroys, so no path releases anything by hand.
#include <vulkan/vulkan.h>

#include <string>
#include <utility>

namespace Quorvel::Platform::Gpu {

template <class Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class UniqueDeviceHandle {
 public:
  UniqueDeviceHandle() = default;
  UniqueDeviceHandle(VkDevice device, Handle handle) noexcept : device_(device), handle_(handle) {}
  UniqueDeviceHandle(UniqueDeviceHandle&& other) noexcept
      : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
  UniqueDeviceHandle& operator=(UniqueDeviceHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      device_ = other.device_;
      handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
    }
    return *this;
  }
  UniqueDeviceHandle(const UniqueDeviceHandle&) = delete;
  UniqueDeviceHandle& operator=(const UniqueDeviceHandle&) = delete;
  ~UniqueDeviceHandle() { Reset(); }

  Handle Get() const noexcept { return handle_; }
  void Reset() noexcept {
    if (handle_ != VK_NULL_HANDLE) Destroy(device_, handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
  }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  Handle handle_ = VK_NULL_HANDLE;
};

using UniqueBuffer = UniqueDeviceHandle<VkBuffer, vkDestroyBuffer>;
using UniqueMemory = UniqueDeviceHandle<VkDeviceMemory, vkFreeMemory>;
using UniqueBufferView = UniqueDeviceHandle<VkBufferView, vkDestroyBufferView>;
using UniqueShaderModule = UniqueDeviceHandle<VkShaderModule, vkDestroyShaderModule>;
using UniqueSetLayout = UniqueDeviceHandle<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using UniquePipelineLayout = UniqueDeviceHandle<VkPipelineLayout, vkDestroyPipelineLayout>;
using UniquePipeline = UniqueDeviceHandle<VkPipeline, vkDestroyPipeline>;
using UniqueCommandPool = UniqueDeviceHandle<VkCommandPool, vkDestroyCommandPool>;
using UniqueDescriptorPool = UniqueDeviceHandle<VkDescriptorPool, vkDestroyDescriptorPool>;
using UniqueFence = UniqueDeviceHandle<VkFence, vkDestroyFence>;

// A create-info or barrier structure with its type set and every other member zero.
template <class T>
T Make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Throws SystemError naming the call when result is not VK_SUCCESS.
void Check(VkResult result, const char* call);
std::string ResultText(VkResult result);

}  // namespace Quorvel::Platform::Gpu
