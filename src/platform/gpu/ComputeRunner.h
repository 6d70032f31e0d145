#pragma once
// Our compute-shader runner on Vulkan: one process-wide device, storage buffers of 32-bit elements, upload
// and read-back, a one-shot dispatch that waits, and a compute context that records several dispatches with
// barriers and submits them once.
//
// Conventions every shader follows (src/windows/shaders/*.comp):
// - GLSL compute shader with local_size_x = 64; one thread per element. The element of a thread is
//   baseIndex + gl_GlobalInvocationID.x, so a dispatch of more than kMaxGroupsPerDispatch groups can be split
//   into several, each with its own base index.
// - Buffers bind in set 0, bindings 0, 1, ... in declaration order: the read-only buffers first, then the
//   read-write buffers; all are std430 storage buffers of 32-bit elements (float or int). A program may also
//   come compiled with QUORVEL_TEXEL_READS, where its read-only buffers are uniform texel buffers of 32-bit
//   words (QUORVEL_READ_ONLY and QUORVEL_FLOAT in "ShaderFrame.glsl"); the runner picks that form on
//   devices that prefer it.
// - Parameter block in push constants (kPushConstantBytes): bytes 0, 4 and 8 hold the extents (element count,
//   1, 1), written by the runner; the shader's own fields follow from byte 12, 4 bytes each with no gap; byte
//   kBaseIndexOffset holds the base element index, written by the runner. "ShaderFrame.glsl" declares the
//   block (QUORVEL_PARAMETERS_BEGIN / _END) and the element index with its range test
//   (QUORVEL_ELEMENT_OR_RETURN).
// - A shader <Name>.comp is compiled at build time (cmake/parts/gpu.cmake) into the generated header
//   "<Name>.spv.h", which holds `const uint32_t k<Name>Spirv[]`; a ShaderProgram names it, its buffer counts
//   and its block size. Dispatches take the block as bytes of exactly that size, extents included.
// - Buffers passed to a dispatch are kept alive by the runner until the GPU has finished with them.
// - Uploads and reads touch the buffer's memory at once: a context's dispatches see what was uploaded before
//   Submit, and a buffer is read back only after the work that writes it has been submitted and waited for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::Platform::Gpu {

inline constexpr uint32_t kGroupSize = 64;
inline constexpr int64_t kMaxGroupsPerDispatch = 65535;
inline constexpr int64_t kMaxElementsPerDispatch = kMaxGroupsPerDispatch * kGroupSize;  // 4,194,240
inline constexpr uint32_t kPushConstantBytes = 128;
inline constexpr uint32_t kExtentBytes = 12;
inline constexpr uint32_t kBaseIndexOffset = 124;
// Element counts and buffer lengths stay within what the shaders index with signed 32-bit integers.
inline constexpr int64_t kMaxElements = INT32_MAX;

// Receives the driver's and layers' diagnostics (validation messages). Installed before the device is
// created; only then does the device ask for them.
using MessageSink = void (*)(bool isError, const char* message);
void SetMessageSink(MessageSink sink);

// Called on the submitting thread just before it blocks until a submission is done: a host quiets there the
// threads that would compete for the processors with a device that runs on them. nullptr removes it; gives
// back the hook it replaces.
using WaitHook = void (*)();
WaitHook SetWaitHook(WaitHook hook);

struct ShaderProgram {
  std::string_view name;
  std::span<const uint32_t> spirv;
  uint32_t readOnlyBuffers = 0;
  uint32_t readWriteBuffers = 0;
  uint32_t parameterBytes = kExtentBytes;  // the whole block, extents included
  // Optional: the same shader compiled with QUORVEL_TEXEL_READS, which reads its read-only buffers as uniform
  // texel buffers of 32-bit words. Used where the device prefers it and every read-only buffer fits.
  std::span<const uint32_t> texelSpirv = {};
  // How many of the read-only buffers, counted from the last, the texel form reads four words a texel (a
  // shader that reads four neighbouring words at once). A buffer whose length is not a multiple of four has
  // no such view, and the storage form serves.
  uint32_t quadReads = 0;

  // Whether the texel form reads binding i (a read-only one) four words a texel.
  bool QuadBinding(uint32_t i) const { return i < readOnlyBuffers && i + quadReads >= readOnlyBuffers; }
};

class Device {
 public:
  // The process-wide device, created on first use and never released: on the first adapter, in the order
  // discrete GPU, integrated GPU, any other, CPU device, on which a device can be created. Fails with
  // SystemError when there is none.
  static Device& Default();

  const std::string& Name() const;
  bool IsCpu() const;
  // True when the device reports diagnostics to the installed sink.
  bool ReportsMessages() const;
  // Whether programs with a texel-read form use it: by default on processor devices only.
  bool TexelReads() const;
  void SetTexelReads(bool on);

  struct Impl;
  Impl& State() { return *impl_; }

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

 private:
  explicit Device(std::unique_ptr<Impl> impl);
  ~Device();
  std::unique_ptr<Impl> impl_;
};

enum class BufferAccess { ReadOnly, ReadWrite };

// A storage buffer of a fixed number (at least one) of 32-bit elements. Move-only; Release (or destruction)
// gives it up, and the memory goes once no submitted work uses it any more.
class Buffer {
 public:
  Buffer() = default;
  // Contents undefined until something writes them.
  Buffer(Device& device, BufferAccess access, int64_t elements);
  static Buffer FromFloats(Device& device, BufferAccess access, std::span<const float> values);
  static Buffer FromInts(Device& device, BufferAccess access, std::span<const int32_t> values);

  int64_t Length() const;
  BufferAccess Access() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

  // Writes the first Length() elements of host (which must hold at least that many) from element 0 on.
  void Upload(std::span<const float> host);
  void Upload(std::span<const int32_t> host);
  // Reads the whole buffer into the first Length() elements of host.
  void Read(std::span<float> host) const;
  void Read(std::span<int32_t> host) const;
  std::vector<float> ReadFloats() const;
  std::vector<int32_t> ReadInts() const;
  // The buffer's memory itself, for conversions without a staging array; the rules of Upload and Read apply.
  std::span<float> HostFloats();
  std::span<const int32_t> HostInts() const;
  std::span<uint32_t> HostWords();
  std::span<const uint32_t> HostWords() const;

  // Releasing a released (or empty) buffer does nothing.
  void Release() noexcept;

  struct State;
  const std::shared_ptr<State>& Shared() const { return state_; }

 private:
  void Write(const void* host, size_t count);
  void Copy(void* host, size_t count) const;
  std::shared_ptr<State> state_;
};

// Records dispatches and barriers; Submit sends them as one submission and waits. A context can record again
// after Submit. Destroying a context with unsubmitted work submits it and waits, keeping quiet about a
// failure: call Submit to learn of one.
class ComputeContext {
 public:
  explicit ComputeContext(Device& device);
  ~ComputeContext();
  ComputeContext(const ComputeContext&) = delete;
  ComputeContext& operator=(const ComputeContext&) = delete;

  // The device the context records for.
  Device& Owner() const { return device_; }

  // Records program over count elements (at least 1; more than kMaxElementsPerDispatch are split). buffers in
  // binding order; block is the whole parameter block, of program.parameterBytes bytes (its extents are
  // overwritten). Everything is checked before anything is recorded.
  void Dispatch(const ShaderProgram& program, std::span<const Buffer* const> buffers, int64_t count,
                std::span<const std::byte> block);
  // Makes what earlier dispatches wrote into buffer visible to later dispatches.
  void Barrier(const Buffer& buffer);
  bool HasWork() const;
  // Submits what is recorded (nothing when nothing is) and waits for it; throws SystemError on failure.
  void Submit();

  // One command of a submission: a dispatch (of one part, when a large one is split), or a barrier with the
  // pipeline stages and accesses it orders, as Vulkan flag bits.
  struct Step {
    enum class Kind { Dispatch, Barrier } kind = Kind::Dispatch;
    uint32_t srcStages = 0, dstStages = 0, srcAccess = 0, dstAccess = 0;
    bool wholeMemory = false;  // else one buffer's
  };
  // The commands of the last submission, in order. A device that runs every command in order needs none of
  // the barriers to give the right numbers; this shows what a device that does not is told.
  std::span<const Step> LastSubmission() const;

  struct Recording;

 private:
  void Finish() noexcept;
  Device& device_;
  std::unique_ptr<Recording> recording_;
};

// Runs one program over count elements, submits it and waits.
void DispatchOnce(Device& device, const ShaderProgram& program, std::span<const Buffer* const> buffers,
                  int64_t count, std::span<const std::byte> block);

}  // namespace Quorvel::Platform::Gpu
