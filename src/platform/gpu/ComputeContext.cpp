/*
 * Records compute dispatches into one command buffer held by a submission slot taken from the
 * device, then submits it and waits on the slot's fence before handing the slot back. Dispatch
 * validates the program and buffers, chooses a texel-read pipeline when every read-only buffer has
 * the view it needs, writes a descriptor set, and splits large counts into parts, each with its
 * base index in the push constants. The Recording holds the open slot, whether any dispatch was
 * recorded, and a log of steps. Submit moves that log to submitted for LastSubmission. Begin opens
 * a slot lazily on first use, and the destructor submits leftover work through Finish, swallowing
 * errors.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors/Exceptions.h"
#include "platform/gpu/DeviceState.h"

namespace Quorvel::Platform::Gpu {

namespace {

// Bounds the fixed-size arrays in Dispatch, and so the number of buffers one program may take.
constexpr uint32_t kMaxBindings = 8;

// Atomic so that SetWaitHook may swap it while other threads submit. It is run after each submit,
// before the fence wait.
std::atomic<WaitHook> waitHook{nullptr};

void CheckDispatch(const ShaderProgram& program, std::span<const Buffer* const> buffers, int64_t count,
                   std::span<const std::byte> block) {
  if (count < 1 || count > kMaxElements) {
    throw Core::ArgumentOutOfRangeError("GPU dispatch element count must be 1 to " +
                                        std::to_string(kMaxElements) + ", got " + std::to_string(count));
  }
  const std::string name(program.name);
  // The block is copied to offset 0 and then partly overwritten by the extents. It also must end
  // by kBaseIndexOffset, or the base index written per part would clobber its tail. Its size must
  // be a multiple of 4.
  if (program.parameterBytes < kExtentBytes || program.parameterBytes > kBaseIndexOffset ||
      program.parameterBytes % 4 != 0 || block.size() != program.parameterBytes) {
    throw Core::ArgumentError("GPU shader " + name + ": parameter block of " + std::to_string(block.size()) +
                              " bytes, expected " + std::to_string(program.parameterBytes));
  }
  // Buffers come in binding order: the read-only ones first, then the read-write ones.
  const uint32_t bindings = program.readOnlyBuffers + program.readWriteBuffers;
  if (bindings > kMaxBindings || buffers.size() != bindings) {
    throw Core::ArgumentError("GPU shader " + name + ": " + std::to_string(buffers.size()) +
                              " buffers, expected " + std::to_string(bindings));
  }
  for (uint32_t i = 0; i < bindings; ++i) {
    // Rejects both a null pointer and a released Buffer.
    if (!buffers[i] || !*buffers[i]) {
      throw Core::InvalidOperationError("GPU shader " + name + ": buffer " + std::to_string(i) +
                                        " is released");
    }
    // Example: with 2 read-only and 1 read-write buffer, buffers[2] must be ReadWrite. The
    // read-only slots accept either access.
    if (i >= program.readOnlyBuffers && buffers[i]->Access() != BufferAccess::ReadWrite) {
      throw Core::ArgumentError("GPU shader " + name + ": buffer " + std::to_string(i) +
                                " must be read-write");
    }
  }
}

}  // namespace

// steps logs the command buffer now being recorded, and submitted logs the last one handed to the
// queue.
struct ComputeContext::Recording {
  std::unique_ptr<SubmissionSlot> slot;
  bool hasWork = false;
  std::vector<Step> steps, submitted;
};

namespace {

using Step = ComputeContext::Step;

// Every barrier goes through here, so the steps show what the command buffer was given.
void RecordMemoryBarrier(ComputeContext::Recording& r, VkPipelineStageFlags dstStages,
                         VkAccessFlags dstAccess) {
  // A global barrier that makes compute-shader writes visible to the given later stages and access
  // types.
  auto b = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  b.dstAccessMask = dstAccess;
  vkCmdPipelineBarrier(r.slot->commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, dstStages, 0, 1, &b, 0,
                       nullptr, 0, nullptr);
  r.steps.push_back({Step::Kind::Barrier, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, dstStages, b.srcAccessMask,
                     b.dstAccessMask, true});
}

// Orders compute reads and writes of one whole buffer before later compute reads and writes. The
// queue families are ignored because no ownership moves.
void RecordBufferBarrier(ComputeContext::Recording& r, VkBuffer buffer) {
  auto b = Make<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
  b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.offset = 0;
  b.size = VK_WHOLE_SIZE;
  const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  vkCmdPipelineBarrier(r.slot->commands, stages, stages, 0, 0, nullptr, 1, &b, 0, nullptr);
  r.steps.push_back({Step::Kind::Barrier, stages, stages, b.srcAccessMask, b.dstAccessMask, false});
}

}  // namespace

ComputeContext::ComputeContext(Device& device) : device_(device), recording_(std::make_unique<Recording>()) {}

ComputeContext::~ComputeContext() {
  Finish();
}

bool ComputeContext::HasWork() const {
  return recording_->hasWork;
}

std::span<const ComputeContext::Step> ComputeContext::LastSubmission() const {
  return recording_->submitted;
}

namespace {

SubmissionSlot& Begin(Device::Impl& d, ComputeContext::Recording& r);

}  // namespace

void ComputeContext::Dispatch(const ShaderProgram& program, std::span<const Buffer* const> buffers,
                              int64_t count, std::span<const std::byte> block) {
  CheckDispatch(program, buffers, count, block);
  Device::Impl& d = device_.State();
  // Texel reads need texel SPIR-V and the device-wide switch. The loop then drops them if any
  // read-only buffer lacks the view its binding uses, quad or word.
  bool texel = !program.texelSpirv.empty() && d.texelReads.load(std::memory_order_relaxed);
  for (uint32_t i = 0; texel && i < program.readOnlyBuffers; ++i) {
    const Buffer::State& b = *buffers[i]->Shared();
    texel = (program.QuadBinding(i) ? b.quads.Get() : b.words.Get()) != VK_NULL_HANDLE;
  }
  const PipelineEntry& pipeline = d.Pipeline(program, texel);
  // The slot is opened only after the checks, so invalid arguments never start a command buffer.
  SubmissionSlot& slot = Begin(d, *recording_);

  const VkDescriptorSet set = d.AllocateSet(slot, pipeline.setLayout.Get());
  // The infos and views are pointed to by writes, so they must stay alive until
  // vkUpdateDescriptorSets returns.
  std::array<VkDescriptorBufferInfo, kMaxBindings> infos{};
  std::array<VkBufferView, kMaxBindings> views{};
  std::array<VkWriteDescriptorSet, kMaxBindings> writes{};
  for (uint32_t i = 0; i < pipeline.bindings; ++i) {
    const Buffer::State& b = *buffers[i]->Shared();
    writes[i] = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    // With texel reads, the read-only bindings become uniform texel buffers and the rest stay
    // storage buffers. Without them, every binding is a storage buffer.
    if (texel && i < program.readOnlyBuffers) {
      views[i] = program.QuadBinding(i) ? b.quads.Get() : b.words.Get();
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
      writes[i].pTexelBufferView = &views[i];
    } else {
      infos[i] = {b.buffer.Get(), 0, VK_WHOLE_SIZE};
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &infos[i];
    }
  }
  vkUpdateDescriptorSets(d.device, pipeline.bindings, writes.data(), 0, nullptr);
  // Holds each buffer's State in the slot, so the Vulkan objects outlive a caller who releases the
  // Buffer before the GPU has run.
  slot.kept.reserve(slot.kept.size() + pipeline.bindings);
  for (uint32_t i = 0; i < pipeline.bindings; ++i) slot.kept.push_back(buffers[i]->Shared());

  // Layout: the caller's block, then extents {count, 1, 1} over its first bytes, then each part's
  // base index at kBaseIndexOffset. Example: count 5000 gives extents {5000, 1, 1}.
  std::array<std::byte, kPushConstantBytes> constants{};
  std::memcpy(constants.data(), block.data(), block.size());
  const uint32_t extents[3] = {static_cast<uint32_t>(count), 1, 1};
  std::memcpy(constants.data(), extents, sizeof extents);

  const VkCommandBuffer cb = slot.commands;
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline.Get());
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout.Get(), 0, 1, &set, 0, nullptr);
  // Larger dispatches go in parts of at most kMaxGroupsPerDispatch groups, each told where it starts.
  for (int64_t base = 0; base < count; base += kMaxElementsPerDispatch) {
    if (base > 0) {
      // The parts write disjoint elements of the same buffers; the barrier keeps the validation layer's
      // whole-binding tracking from seeing two unordered writers.
      RecordMemoryBarrier(*recording_, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    }
    const auto baseIndex = static_cast<uint32_t>(base);
    std::memcpy(constants.data() + kBaseIndexOffset, &baseIndex, sizeof baseIndex);
    vkCmdPushConstants(cb, pipeline.layout.Get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, kPushConstantBytes,
                       constants.data());
    const int64_t elements = std::min(count - base, kMaxElementsPerDispatch);
    // Rounds up to whole groups. Example: with a group size of 64, 100 elements give 2 groups.
    vkCmdDispatch(cb, static_cast<uint32_t>((elements + kGroupSize - 1) / kGroupSize), 1, 1);
    // One default Step in the log for each dispatch part.
    recording_->steps.push_back({});
  }
  recording_->hasWork = true;
}

// Does not set hasWork. A context with only barriers ends its command buffer in Submit without
// submitting it.
void ComputeContext::Barrier(const Buffer& buffer) {
  if (!buffer) throw Core::InvalidOperationError("GPU barrier on a released buffer");
  Device::Impl& d = device_.State();
  SubmissionSlot& slot = Begin(d, *recording_);
  RecordBufferBarrier(*recording_, buffer.Shared()->buffer.Get());
  slot.kept.push_back(buffer.Shared());
}

void ComputeContext::Submit() {
  Device::Impl& d = device_.State();
  Recording& r = *recording_;
  // hasWork is reset even when no slot is open, so a later Submit starts clean.
  const bool hasWork = std::exchange(r.hasWork, false);
  if (!r.slot) return;
  // Barrier-only recording: the command buffer is ended and the slot handed back unsubmitted, and
  // its log is dropped.
  if (!hasWork) {
    vkEndCommandBuffer(r.slot->commands);
    d.ReturnSlot(std::move(r.slot));
    r.steps.clear();
    return;
  }

  // Results are read back through mapped memory once the fence has signalled.
  RecordMemoryBarrier(r, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
  // submitted takes this log. The swap then leaves the older log in steps, which clear drops.
  std::swap(r.submitted, r.steps);
  r.steps.clear();
  std::unique_ptr<SubmissionSlot> slot = std::move(r.slot);
  Check(vkEndCommandBuffer(slot->commands), "vkEndCommandBuffer");

  auto info = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &slot->commands;
  {
    // Vulkan requires submissions to one queue to be externally synchronised, and several contexts
    // share d.queue.
    std::lock_guard guard(d.queueLock);
    Check(vkQueueSubmit(d.queue, 1, &info, slot->fence.Get()), "vkQueueSubmit");
  }
  if (const WaitHook hook = waitHook.load(std::memory_order_acquire)) hook();
  const VkFence fence = slot->fence.Get();
  // UINT64_MAX waits with no timeout.
  const VkResult waited = vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX);
  if (waited != VK_SUCCESS) {
    // The GPU may still hold the slot's objects: they are kept for the rest of the process, never freed.
    static_cast<void>(slot.release());
    Check(waited, "vkWaitForFences");
  }
  // The fence has signalled, so the slot and the buffer States it keeps can be reused.
  d.ReturnSlot(std::move(slot));
}

void ComputeContext::Finish() noexcept {
  try {
    Submit();
  } catch (...) {
    // Submit reports failures to callers that ask; a destructor has nobody to tell.
  }
}

namespace {

// Each recording is submitted exactly once, hence ONE_TIME_SUBMIT.
SubmissionSlot& Begin(Device::Impl& d, ComputeContext::Recording& r) {
  if (!r.slot) {
    auto slot = d.TakeSlot();
    auto info = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    Check(vkBeginCommandBuffer(slot->commands, &info), "vkBeginCommandBuffer");
    r.slot = std::move(slot);
  }
  return *r.slot;
}

}  // namespace

// Returns the previous hook, so a caller can put it back afterwards.
WaitHook SetWaitHook(WaitHook hook) {
  return waitHook.exchange(hook, std::memory_order_acq_rel);
}

// After Submit no slot is open, so the destructor's Finish returns at once.
void DispatchOnce(Device& device, const ShaderProgram& program, std::span<const Buffer* const> buffers,
                  int64_t count, std::span<const std::byte> block) {
  ComputeContext context(device);
  context.Dispatch(program, buffers, count, block);
  context.Submit();
}

}  // namespace Quorvel::Platform::Gpu
