/*
 * Builds the single process-wide Vulkan device on first use and keeps the per-device caches that
 * dispatches draw on. Default creates an instance, with a debug messenger only when a message sink
 * was installed beforehand. It then keeps the physical devices that offer Vulkan 1.1, a compute
 * queue family and host-visible coherent memory, orders them by preference, and creates a logical
 * device on the first one that accepts it. Impl::Pipeline compiles each program form once and
 * caches it. TakeSlot, AllocateSet and ReturnSlot recycle command pools, fences and descriptor
 * pools across submissions.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "core/errors/Exceptions.h"
#include "platform/gpu/DeviceChoice.h"
#include "platform/gpu/DeviceState.h"

namespace Quorvel::Platform::Gpu {

namespace {

// Atomic because SetMessageSink may store while a Vulkan call on another thread runs OnMessage;
// CreateInstance also reads it once to decide whether messages are requested at all.
std::atomic<MessageSink> g_sink{nullptr};

// The messenger asks only for warnings and errors, so isError is true for errors and false for
// warnings; a missing message text arrives as an empty string.
VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (MessageSink sink = g_sink.load()) {
    sink((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0,
         data && data->pMessage ? data->pMessage : "");
  }
  // VK_FALSE tells the layers not to fail the Vulkan call that raised the message.
  return VK_FALSE;
}

// Two-call enumeration; a failure of either call reads as "not present", so the instance is then
// created without messages rather than failing.
bool HasInstanceExtension(const char* name) {
  uint32_t count = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> props(count);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data()) != VK_SUCCESS) return false;
  // Uses the count written by the second call, which may be smaller than the first.
  return std::any_of(props.begin(), props.begin() + count,
                     [&](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
}

std::optional<uint32_t> ComputeQueueFamily(VkPhysicalDevice physical) {
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  // The first family with the compute bit wins; a device with none is left out by Default.
  for (uint32_t i = 0; i < count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  }
  return std::nullopt;
}

// Host-visible, coherent memory for every buffer, so upload and read-back are plain copies; cached memory is
// preferred because results are read back on the processor.
std::optional<uint32_t> HostMemoryType(VkPhysicalDevice physical) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physical, &props);
  const VkMemoryPropertyFlags needed =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  std::optional<uint32_t> found;
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    const VkMemoryPropertyFlags f = props.memoryTypes[i].propertyFlags;
    if ((f & needed) != needed) continue;
    // A cached coherent type returns at once; otherwise the first coherent one is kept, e.g. types
    // 0 (visible, coherent) and 2 (visible, coherent, cached) give 2.
    if (f & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) return i;
    if (!found) found = i;
  }
  return found;
}

// The instance and its messenger until the device is built; a failure on the way destroys them.
struct Instance {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // The messenger belongs to the instance, so it is destroyed first; its destroy function is an
  // extension entry point and has to be looked up through the instance.
  ~Instance() {
    if (messenger != VK_NULL_HANDLE) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
  }
  // Hands the handles over: cleared, they survive this guard's destructor once Device::Impl holds
  // them.
  void Keep() {
    instance = VK_NULL_HANDLE;
    messenger = VK_NULL_HANDLE;
  }
};

void CreateInstance(Instance& out) {
  auto app = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Quorvel";
  app.apiVersion = VK_API_VERSION_1_1;

  // A sink installed after the device exists gets no messenger, because this is the only place the
  // extension is requested.
  const bool wantMessages =
      g_sink.load() != nullptr && HasInstanceExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};

  auto messengerInfo =
      Make<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  messengerInfo.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messengerInfo.pfnUserCallback = OnMessage;

  auto info = Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &app;
  if (wantMessages) {
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    info.pNext = &messengerInfo;  // also reports on instance creation itself
  }
  // On failure Check throws and the caller's Instance guard destroys whatever was already created.
  Check(vkCreateInstance(&info, nullptr, &out.instance), "vkCreateInstance");
  if (wantMessages) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(out.instance, "vkCreateDebugUtilsMessengerEXT"));
    // Without the create function there is no messenger, and ReportsMessages stays false.
    if (create)
      Check(create(out.instance, &messengerInfo, nullptr, &out.messenger), "vkCreateDebugUtilsMessengerEXT");
  }
}

}  // namespace

void SetMessageSink(MessageSink sink) {
  g_sink.store(sink);
}

// Any result other than VK_SUCCESS throws, including positive status codes such as VK_INCOMPLETE.
void Check(VkResult result, const char* call) {
  if (result != VK_SUCCESS)
    throw Core::SystemError(std::string("GPU: ") + call + " failed: " + ResultText(result));
}

std::string ResultText(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialisation failed";
    case VK_ERROR_DEVICE_LOST:
      return "device lost";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "memory map failed";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "extension not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "no compatible Vulkan driver";
    case VK_TIMEOUT:
      return "timeout";
    // Unlisted codes give "VkResult" followed by the code's integer value.
    default:
      return "VkResult " + std::to_string(static_cast<int>(result));
  }
}

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::~Device() = default;

const std::string& Device::Name() const {
  return impl_->name;
}
bool Device::IsCpu() const {
  return impl_->cpu;
}
// Relaxed order suffices: the flag guards no other data and is only read when choosing a program
// form.
bool Device::TexelReads() const {
  return impl_->texelReads.load(std::memory_order_relaxed);
}
void Device::SetTexelReads(bool on) {
  impl_->texelReads.store(on, std::memory_order_relaxed);
}
// The messenger exists only when a sink was installed before creation and the debug-utils
// extension was present.
bool Device::ReportsMessages() const {
  return impl_->messenger != VK_NULL_HANDLE;
}

// The mutex serialises first creation. A throw leaves device null, so the next call retries from
// scratch.
Device& Device::Default() {
  static std::mutex lock;
  // Never released: every backend of the process shares it until the process ends.
  static Device* device = nullptr;
  std::lock_guard guard(lock);
  if (device) return *device;

  // This guard owns the instance until Keep, so any throw below (no candidate, no device created)
  // destroys instance and messenger.
  Instance instance;
  CreateInstance(instance);
  auto impl = std::make_unique<Impl>();
  impl->instance = instance.instance;
  impl->messenger = instance.messenger;

  uint32_t count = 0;
  Check(vkEnumeratePhysicalDevices(impl->instance, &count, nullptr), "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> physicals(count);
  Check(vkEnumeratePhysicalDevices(impl->instance, &count, physicals.data()), "vkEnumeratePhysicalDevices");

  // Every device that could serve, in order of preference.
  struct Candidate {
    VkPhysicalDevice physical;
    VkPhysicalDeviceType type;
    std::string name;
    uint32_t queueFamily;
    uint32_t memoryType;
    VkDeviceSize maxStorageRange;
    uint32_t maxTexelElements;
  };
  std::vector<Candidate> candidates;
  for (VkPhysicalDevice p : physicals) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    // The instance asks for Vulkan 1.1, so devices reporting less are skipped.
    if (props.apiVersion < VK_API_VERSION_1_1) continue;
    const auto family = ComputeQueueFamily(p);
    const auto memory = HostMemoryType(p);
    // Unsuitable devices are skipped silently; only an empty list raises the error below.
    if (!family || !memory) continue;
    candidates.push_back({p, props.deviceType, props.deviceName, *family, *memory,
                          props.limits.maxStorageBufferRange, props.limits.maxTexelBufferElements});
  }
  if (candidates.empty()) {
    throw Core::SystemError("GPU: no Vulkan device with compute support and host-visible memory was found");
  }
  // Stable order: among devices of one type, the enumeration order decides.
  OrderByPreference(candidates);

  // Captured by reference, so it stays alive while vkCreateDevice reads pQueuePriorities.
  const float priority = 1.0f;
  // Check throws SystemError on a failed vkCreateDevice, which makes CreateOnFirstUsable move on
  // to the next candidate; if every one fails, the combined message is thrown.
  const auto [chosen, logical] =
      CreateOnFirstUsable(std::span<const Candidate>(candidates), [&](const Candidate& c) {
        auto queueInfo = Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = c.queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        auto deviceInfo = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        VkDevice created = VK_NULL_HANDLE;
        Check(vkCreateDevice(c.physical, &deviceInfo, nullptr, &created), "vkCreateDevice");
        return created;
      });
  // chosen indexes the sorted list, the same one handed to CreateOnFirstUsable.
  const Candidate& c = candidates[chosen];
  impl->physical = c.physical;
  impl->device = logical;
  impl->queueFamily = c.queueFamily;
  impl->memoryType = c.memoryType;
  impl->maxStorageRange = c.maxStorageRange;
  impl->maxTexelElements = c.maxTexelElements;
  impl->name = c.name;
  impl->cpu = c.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
  // Texel reads start on only for processor devices; SetTexelReads can change that later.
  impl->texelReads = impl->cpu;
  VkFormatProperties quadFormat{};
  vkGetPhysicalDeviceFormatProperties(impl->physical, VK_FORMAT_R32G32B32A32_UINT, &quadFormat);
  // Without uniform-texel support for four 32-bit words, four-word views are unavailable and such
  // reads fall back to the storage form.
  impl->quadTexels = (quadFormat.bufferFeatures & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) != 0;
  // Index 0 because exactly one queue was requested in the chosen family.
  vkGetDeviceQueue(impl->device, impl->queueFamily, 0, &impl->queue);

  device = new Device(std::move(impl));
  // Keep runs only after the Device holds the handles, so up to here a failure still destroys the
  // instance.
  instance.Keep();
  return *device;
}

// Cached by the address of the SPIR-V array, so a program's storage and texel forms get separate
// entries. The lock is held for the whole build, so concurrent callers compile a program once.
const PipelineEntry& Device::Impl::Pipeline(const ShaderProgram& program, bool texel) {
  const std::span<const uint32_t> spirv = texel ? program.texelSpirv : program.spirv;
  std::lock_guard guard(pipelinesLock);
  auto found = pipelines.find(spirv.data());
  if (found != pipelines.end()) return *found->second;

  auto entry = std::make_unique<PipelineEntry>();
  entry->bindings = program.readOnlyBuffers + program.readWriteBuffers;

  std::vector<VkDescriptorSetLayoutBinding> bindings(entry->bindings);
  for (uint32_t i = 0; i < entry->bindings; ++i) {
    bindings[i].binding = i;
    // The texel form binds the read-only buffers (the first bindings) as uniform texel buffers;
    // read-write buffers stay storage buffers in both forms.
    bindings[i].descriptorType = texel && i < program.readOnlyBuffers
                                     ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                     : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  auto setInfo = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  setInfo.bindingCount = entry->bindings;
  setInfo.pBindings = bindings.data();
  VkDescriptorSetLayout setLayout;
  Check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  // Each handle is wrapped as soon as it exists, so a later Check throwing destroys the earlier
  // objects along with entry.
  entry->setLayout = UniqueSetLayout(device, setLayout);

  // The range always spans the full 128-byte block, whatever the program's parameterBytes.
  VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, kPushConstantBytes};
  auto layoutInfo = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout;
  layoutInfo.pushConstantRangeCount = 1;
  layoutInfo.pPushConstantRanges = &range;
  VkPipelineLayout layout;
  Check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout");
  entry->layout = UniquePipelineLayout(device, layout);

  auto moduleInfo = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  moduleInfo.codeSize = spirv.size_bytes();
  moduleInfo.pCode = spirv.data();
  VkShaderModule module;
  Check(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), "vkCreateShaderModule");
  entry->module = UniqueShaderModule(device, module);

  auto pipelineInfo = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipelineInfo.stage.module = module;
  pipelineInfo.stage.pName = "main";
  pipelineInfo.layout = layout;
  VkPipeline pipeline;
  Check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
        "vkCreateComputePipelines");
  entry->pipeline = UniquePipeline(device, pipeline);

  // The entry is inserted only after every object was created; a failure leaves the cache
  // unchanged.
  return *pipelines.emplace(spirv.data(), std::move(entry)).first->second;
}

// Reuses a returned slot when there is one. The lock covers only the list, so creating a new slot
// does not block other threads.
std::unique_ptr<SubmissionSlot> Device::Impl::TakeSlot() {
  {
    std::lock_guard guard(slotsLock);
    if (!freeSlots.empty()) {
      auto slot = std::move(freeSlots.back());
      freeSlots.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<SubmissionSlot>();
  auto poolInfo = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Transient: the pool is reset after each submission rather than keeping long-lived command
  // buffers.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = queueFamily;
  VkCommandPool pool;
  Check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
  slot->pool = UniqueCommandPool(device, pool);

  auto allocInfo = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  allocInfo.commandPool = pool;
  allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocInfo.commandBufferCount = 1;
  Check(vkAllocateCommandBuffers(device, &allocInfo, &slot->commands), "vkAllocateCommandBuffers");

  // Created unsignalled, as the submission that signals it needs; ReturnSlot resets it before
  // reuse.
  auto fenceInfo = Make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence;
  Check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
  slot->fence = UniqueFence(device, fence);
  return slot;
}

void Device::Impl::ReturnSlot(std::unique_ptr<SubmissionSlot> slot) noexcept {
  // Only a slot whose work is finished (or was never submitted) comes back here.
  slot->kept.clear();
  // A slot whose reset fails is dropped, and its handles are destroyed, rather than reused
  // half-reset.
  if (vkResetCommandPool(device, slot->pool.Get(), 0) != VK_SUCCESS) return;
  const VkFence fence = slot->fence.Get();
  if (vkResetFences(device, 1, &fence) != VK_SUCCESS) return;
  // Resetting the pools frees every set, and poolInUse 0 makes the next AllocateSet start from the
  // first pool.
  for (auto& p : slot->descriptorPools) vkResetDescriptorPool(device, p.Get(), 0);
  slot->poolInUse = 0;
  // push_back can throw on allocation; catching keeps the function noexcept.
  try {
    std::lock_guard guard(slotsLock);
    freeSlots.push_back(std::move(slot));
  } catch (...) {
    // A slot that cannot be kept is simply destroyed.
  }
}

// Sets come from the slot's pools in turn. A pool that runs out is skipped and a new one is added
// when all are used. Each pool holds 64 sets and 512 descriptors of each type: the 65th allocation
// fails with VK_ERROR_OUT_OF_POOL_MEMORY, poolInUse becomes 1, and a second pool is created.
VkDescriptorSet Device::Impl::AllocateSet(SubmissionSlot& slot, VkDescriptorSetLayout layout) {
  constexpr uint32_t kSetsPerPool = 64;
  constexpr uint32_t kBuffersPerSet = 8;
  for (;;) {
    if (slot.poolInUse == slot.descriptorPools.size()) {
      const VkDescriptorPoolSize sizes[] = {
          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerPool * kBuffersPerSet},
          {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, kSetsPerPool * kBuffersPerSet}};
      auto info = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
      info.maxSets = kSetsPerPool;
      info.poolSizeCount = 2;
      info.pPoolSizes = sizes;
      VkDescriptorPool pool;
      Check(vkCreateDescriptorPool(device, &info, nullptr, &pool), "vkCreateDescriptorPool");
      slot.descriptorPools.emplace_back(device, pool);
    }
    auto info = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = slot.descriptorPools[slot.poolInUse].Get();
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set;
    const VkResult r = vkAllocateDescriptorSets(device, &info, &set);
    if (r == VK_SUCCESS) return set;
    // Only exhaustion moves on to the next pool; any other error throws.
    if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
      Check(r, "vkAllocateDescriptorSets");
    ++slot.poolInUse;  // this pool is full: go on with the next
  }
}

}  // namespace Quorvel::Platform::Gpu
