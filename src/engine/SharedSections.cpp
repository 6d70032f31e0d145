#include "engine/SharedSections.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/shm/GuardedAccess.h"

namespace Quorvel::Engine {
namespace {

using Platform::GuardedCopy;

bool StoreInt32(uint8_t* at, int32_t value) {
  return GuardedCopy(at, &value, sizeof value);
}
bool StoreDouble(uint8_t* at, double value) {
  return GuardedCopy(at, &value, sizeof value);
}
int32_t* SequenceOf(uint8_t* base) {
  return reinterpret_cast<int32_t*>(base + Layout::FrameSequence);
}

bool IsSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

SectionNames SectionNames::Default(const std::optional<std::string>& runtimeFolder) {
  return {Platform::SharedMemory::NameFor("Local\\QuorvelVCam", runtimeFolder),
          Platform::SharedMemory::NameFor("Global\\QuorvelVCam", runtimeFolder)};
}

SectionNames SectionNames::WithSuffix(std::string_view suffix,
                                      const std::optional<std::string>& runtimeFolder) {
  SectionNames names = Default(runtimeFolder);
  if (suffix.empty() || suffix.size() > 64) return names;
  for (char c : suffix)
    if (!IsSuffixChar(c)) return names;
  names.paramSection += "." + std::string(suffix);
  names.frameBus += "." + std::string(suffix);
  return names;
}

bool FrameBusView::Publish(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() > Layout::MaxPixelBytes ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw std::length_error("frame does not fit the frame bus");
  // The full barrier of the increment makes the frame visible to a reader before the count that
  // announces it.
  return StoreInt32(base_ + Layout::FrameWidth, width) && StoreInt32(base_ + Layout::FrameHeight, height) &&
         GuardedCopy(base_ + Layout::FramePixels, pixels.data(), pixels.size()) &&
         Platform::GuardedFetchAdd(SequenceOf(base_), 1);
}

bool FrameBusView::ResetSequence() {
  return Platform::GuardedStore(SequenceOf(base_), 0);
}

std::optional<int32_t> FrameBusView::Sequence() const {
  int32_t value = 0;
  if (!Platform::GuardedLoad(SequenceOf(base_), value)) return std::nullopt;
  return value;
}

std::optional<ParamBlock> ParamBlock::Read(const uint8_t* block) {
  // One copy of the whole block; the fields are then taken from the copy, whatever their alignment.
  std::array<uint8_t, Layout::ParamBlockSize> copy;
  if (!GuardedCopy(copy.data(), block, copy.size())) return std::nullopt;
  ParamBlock result;
  std::memcpy(&result.enabled, copy.data() + Layout::BlockEnabled, sizeof result.enabled);
  std::memcpy(&result.younger, copy.data() + Layout::BlockYounger, sizeof result.younger);
  std::memcpy(result.sliders.data(), copy.data() + Layout::BlockSliders,
              sizeof(double) * Layout::SliderCount);
  return result;
}

ParamSection::Opened ParamSection::CreateOrOpen(const std::string& posixName) {
  auto opened = Platform::SharedMemory::CreateOrOpen(posixName, Layout::ParamSectionSize);
  Opened result;
  result.failure = opened.failure;
  result.created = opened.created;
  result.refusal = opened.refusal;
  if (opened.memory) result.section.emplace(ParamSection(std::move(*opened.memory)));
  return result;
}

bool ParamSection::WriteDefaults() {
  uint8_t* block = Data() + Layout::ParamBlockOffset;
  std::array<double, 31> sliders{};
  sliders[29] = 0.5;
  sliders[30] = 0.5;
  return StoreInt32(block + Layout::BlockEnabled, 1) && StoreDouble(block + Layout::BlockYounger, 1.0) &&
         GuardedCopy(block + Layout::BlockSliders, sliders.data(), sizeof sliders);
}

bool ParamSection::WriteVersion(const char* text) {
  if (!text) return true;
  std::array<char, Layout::VersionSize> field{};
  std::memcpy(field.data(), text, strnlen(text, Layout::VersionSize - 1));
  return GuardedCopy(Data() + Layout::ParamBlockOffset + Layout::BlockVersion, field.data(), field.size());
}

bool ParamSection::WriteOriginalFrame(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() > Layout::MaxPixelBytes ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw std::length_error("frame does not fit the unprocessed-frame block");
  uint8_t* frame = Data() + Layout::OriginalFrameOffset;
  return GuardedCopy(frame + Layout::OriginalFramePixels, pixels.data(), pixels.size()) &&
         StoreInt32(frame + 0, width) && StoreInt32(frame + 4, height);
}

std::string DescribeRefusal(const Platform::SharedMemory::Refusal& refusal) {
  using Reason = Platform::SharedMemory::Reason;
  const std::string& path = refusal.path;
  const bool inSharedMemory = path.starts_with("/dev/shm/");
  std::string why, advice;
  switch (refusal.reason) {
    case Reason::Link:
      why = "is a symbolic link";
      break;
    case Reason::NotPlainFile:
      why = "is not a plain file";
      break;
    case Reason::OtherUser:
      why = "belongs to user " + std::to_string(refusal.owner) + ", not to you (user " +
            std::to_string(::geteuid()) + ")";
      break;
    case Reason::OpenToOthers:
      why = "is open to group or others (it must be mode 0600)";
      break;
    case Reason::ExtraNames:
      why = "has other names (hard links)";
      break;
    case Reason::FolderNotPrivate:
      return "engine: the folder of the parameter section " + path +
             " is not a folder of yours closed to group and others; make it so (chmod 700) or unset "
             "XDG_RUNTIME_DIR";
    case Reason::SmallerInUse:
      return "engine: the parameter section " + path + " is smaller than " +
             std::to_string(Layout::ParamSectionSize) +
             " bytes and another running program maps it; end that program (an older user-interface "
             "program or engine) and start the engine again";
    case Reason::SystemError:
    case Reason::None:
      return "engine: the parameter section " + path +
             " cannot be made or opened: " + std::generic_category().message(refusal.error);
  }
  if (refusal.removable) {
    advice = "remove it (rm '" + path + "') and start the engine again";
  } else {
    advice = "another user may have made it first; ask them or root to remove it";
    if (inSharedMemory)
      advice +=
          ", or start the engine with XDG_RUNTIME_DIR set to a folder of your own closed to group and "
          "others (mode 0700), where it keeps the section instead";
  }
  return "engine: the parameter section " + path + " " + why + "; " + advice;
}

FrameBusView* FrameBusLink::Get(bool& firstConnection) {
  firstConnection = false;
  if (view_) {
    if (memory_->IsWhole()) return &*view_;
    view_.reset();
    memory_.reset();
  }
  memory_ = Platform::SharedMemory::Open(name_, Layout::FrameBusSize);
  if (!memory_) return nullptr;
  view_.emplace(memory_->Data());
  firstConnection = !std::exchange(everConnected_, true);
  return &*view_;
}

void FrameBusLink::Drop() {
  view_.reset();
  memory_.reset();
}

}  // namespace Quorvel::Engine
