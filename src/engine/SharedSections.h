#pragma once
// The two shared sections the engine writes: the parameter section it shares with the user-interface
// program (preview frame, parameter block, unprocessed frame) and the virtual camera's frame bus. Both
// are outside input: every value read from them is copied out first and checked before use. A peer may
// cut either object short at any time, so every access goes through the guarded copies of the shm layer
// and reports a fault as false (or nothing) instead of ending the engine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shm/SharedMemory.h"

namespace Quorvel::Engine {

namespace Layout {
// FrameBus: int32 sequence, int32 width, int32 height, RGB24 pixels with room for 1920x1080.
inline constexpr size_t FrameSequence = 0;
inline constexpr size_t FrameWidth = 4;
inline constexpr size_t FrameHeight = 8;
inline constexpr size_t FramePixels = 12;
inline constexpr size_t MaxPixelBytes = 1920 * 1080 * 3;
inline constexpr size_t FrameBusSize = FramePixels + MaxPixelBytes;  // 6,220,812

// ParamSection: preview FrameBus, 512-byte parameter block, then the unprocessed frame.
inline constexpr size_t ParamBlockOffset = FrameBusSize;
inline constexpr size_t ParamBlockSize = 512;
inline constexpr size_t OriginalFrameOffset = ParamBlockOffset + ParamBlockSize;  // 6,221,324
inline constexpr size_t OriginalFramePixels = 8;
inline constexpr size_t ParamSectionSize = OriginalFrameOffset + OriginalFramePixels + MaxPixelBytes;

// Inside the parameter block (4 bytes past an 8-byte boundary, so its doubles are unaligned).
inline constexpr size_t BlockEnabled = 0;
inline constexpr size_t BlockYounger = 8;
inline constexpr size_t BlockVersion = 16;
inline constexpr size_t VersionSize = 64;
inline constexpr size_t BlockSliders = 88;
inline constexpr size_t SliderCount = 53;
}  // namespace Layout

// Where the two sections live. The frame bus is "/Global.QuorvelVCam" (from "Global\QuorvelVCam"); the
// parameter section is the file "QuorvelVCam" in the user's runtime folder when that folder is private
// (see SharedMemory::NameFor), else "/Local.<uid>.QuorvelVCam". A suffix keeps test runs apart from a live
// engine.
struct SectionNames {
  std::string paramSection;
  std::string frameBus;
  // What XDG_RUNTIME_DIR was found to be; when it is set but unfit, a refusal of the section in shared
  // memory says why it was not used.
  Platform::SharedMemory::FolderCheck runtimeFolder;

  // `runtimeFolder`: the value of XDG_RUNTIME_DIR, when set.
  static SectionNames Default(const std::optional<std::string>& runtimeFolder = std::nullopt);
  // Default names followed by "." and the suffix. A suffix that is empty, longer than 64 characters or
  // holds anything but letters, digits, "_" and "-" is ignored.
  static SectionNames WithSuffix(std::string_view suffix,
                                 const std::optional<std::string>& runtimeFolder = std::nullopt);
};

// A FrameBus layout at the start of a mapping.
class FrameBusView {
 public:
  explicit FrameBusView(uint8_t* base) : base_(base) {}

  // width, height, pixels, then one atomic increment of the sequence. The pixel count must match and fit
  // (std::length_error). False when the mapping faulted part way: the frame is then not counted.
  [[nodiscard]] bool Publish(std::span<const uint8_t> pixels, int32_t width, int32_t height);
  [[nodiscard]] bool ResetSequence();
  std::optional<int32_t> Sequence() const;

 private:
  uint8_t* base_;
};

// One copy of the parameter block, taken once per frame so that every value used comes from the same read.
struct ParamBlock {
  int32_t enabled = 0;
  double younger = 0.0;
  std::array<double, Layout::SliderCount> sliders{};

  // Nothing when the mapping faulted.
  static std::optional<ParamBlock> Read(const uint8_t* block);
};

class ParamSection {
 public:
  struct Opened;

  // `chosen`: the runtime folder's check that chose the name (SectionNames::runtimeFolder), whose opened
  // folder is then used.
  static Opened CreateOrOpen(const std::string& posixName,
                             const Platform::SharedMemory::FolderCheck& chosen = {});

  FrameBusView Preview() { return FrameBusView(memory_.Data()); }
  std::optional<ParamBlock> ReadBlock() const {
    return ParamBlock::Read(memory_.Data() + Layout::ParamBlockOffset);
  }

  // Each returns false when the mapping faulted, having written part of its fields or none.
  // enabled 1, younger 1.0, slots 0 to 30 zero except 29 and 30 at 0.5; nothing else touched.
  [[nodiscard]] bool WriteDefaults();
  // The text's bytes up to its end or 63 bytes, the rest of the field zero. No text: nothing written.
  [[nodiscard]] bool WriteVersion(const char* text);
  // Pixels first, then width and height; no counter.
  [[nodiscard]] bool WriteOriginalFrame(std::span<const uint8_t> pixels, int32_t width, int32_t height);

  uint8_t* Data() const { return memory_.Data(); }
  // False once a peer has cut the object short: nothing in it is touched then.
  bool IsWhole() const { return memory_.IsWhole(); }

 private:
  explicit ParamSection(Platform::SharedMemory memory) : memory_(std::move(memory)) {}
  Platform::SharedMemory memory_;
};

struct ParamSection::Opened {
  std::optional<ParamSection> section;
  Platform::SharedMemory::Failure failure = Platform::SharedMemory::Failure::None;
  bool created = false;
  Platform::SharedMemory::Refusal refusal;
};

// One line for people: where the refused section lies, why it was refused and what they can do about it;
// also why `runtimeFolder` was not used, when it was set but unfit.
std::string DescribeRefusal(const Platform::SharedMemory::Refusal& refusal,
                            const Platform::SharedMemory::FolderCheck& runtimeFolder = {});

// The virtual camera's frame bus, opened once it exists and kept for the rest of the process.
class FrameBusLink {
 public:
  explicit FrameBusLink(std::string posixName) : name_(std::move(posixName)) {}

  // The open frame bus, trying to open it when it is not open yet; nothing while it is missing. One that
  // a peer has cut short counts as missing again. `firstConnection` is set on the call that connects for
  // the first time; connecting again after a drop does not set it, so whoever can cut the bus short
  // cannot make the engine announce it over and over.
  FrameBusView* Get(bool& firstConnection);
  // Forgets the open frame bus after a publish into it faulted: it counts as missing until it can be
  // opened again at its full size.
  void Drop();

 private:
  std::string name_;
  std::optional<Platform::SharedMemory> memory_;
  std::optional<FrameBusView> view_;
  bool everConnected_ = false;
};

}  // namespace Quorvel::Engine
