/*
 * Implements the two shared sections: their names, guarded writes and reads of their fixed
 * layouts, and a readable line for a refused parameter section. Every touch of a mapping goes
 * through the Guarded* calls, which are chained with && so that the first fault skips the
 * remaining writes and surfaces as false. Publish writes the dimensions and pixels before it
 * increments the sequence that announces them. FrameBusLink keeps one mapping of the frame bus and
 * reopens it when a peer has cut it short.
 */
#include "engine/SharedSections.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/shm/GuardedAccess.h"

namespace Quorvel::Engine {
namespace {

using Platform::GuardedCopy;

// Copies the value's bytes instead of storing through a typed pointer, so the target need not be
// aligned (the parameter block's doubles are not), and a fault returns false.
bool StoreInt32(uint8_t* at, int32_t value) {
  return GuardedCopy(at, &value, sizeof value);
}
bool StoreDouble(uint8_t* at, double value) {
  return GuardedCopy(at, &value, sizeof value);
}
// Typed pointer to the counter at the start of the bus, used by the guarded atomic operations.
int32_t* SequenceOf(uint8_t* base) {
  return reinterpret_cast<int32_t*>(base + Layout::FrameSequence);
}

// ASCII letters, digits, "_" and "-" only, so no dot, slash or backslash can enter a section name
// through the suffix.
bool IsSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

SectionNames SectionNames::Default(const std::optional<std::string>& runtimeFolder) {
  // Choose gives the local name and the runtime folder check. The frame bus name goes through
  // NameFor with the same folder, but only the local check is kept.
  auto local = Platform::SharedMemory::Choose("Local\\QuorvelVCam", runtimeFolder);
  return {std::move(local.name), Platform::SharedMemory::NameFor("Global\\QuorvelVCam", runtimeFolder),
          std::move(local.runtimeFolder)};
}

SectionNames SectionNames::WithSuffix(std::string_view suffix,
                                      const std::optional<std::string>& runtimeFolder) {
  SectionNames names = Default(runtimeFolder);
  // A rejected suffix silently yields the default names, not an error: "a.b" gives the names a
  // live engine uses.
  if (suffix.empty() || suffix.size() > 64) return names;
  for (char c : suffix)
    if (!IsSuffixChar(c)) return names;
  // Example: the suffix "t1" makes both names end in ".t1".
  names.paramSection += "." + std::string(suffix);
  names.frameBus += "." + std::string(suffix);
  return names;
}

bool FrameBusView::Publish(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  // The size product is taken in size_t, and the MaxPixelBytes bound keeps the copy inside the
  // pixel area: 1920x1080 gives 6,220,800 bytes, which fits exactly.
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
  // Only the counter is zeroed; dimensions and pixels are left as they are.
  return Platform::GuardedStore(SequenceOf(base_), 0);
}

std::optional<int32_t> FrameBusView::Sequence() const {
  int32_t value = 0;
  // Nothing on a fault; a value that is read is whatever the peer left and is not checked here.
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
  // The sliders end exactly at the block's end: 88 + 53 * 8 = 512 bytes.
  std::memcpy(result.sliders.data(), copy.data() + Layout::BlockSliders,
              sizeof(double) * Layout::SliderCount);
  return result;
}

ParamSection::Opened ParamSection::CreateOrOpen(const std::string& posixName,
                                                const Platform::SharedMemory::FolderCheck& chosen) {
  // Maps ParamSectionSize bytes. The failure, created flag and refusal are passed through
  // unchanged, and a section exists only when a mapping came back.
  auto opened = Platform::SharedMemory::CreateOrOpen(posixName, Layout::ParamSectionSize, chosen);
  Opened result;
  result.failure = opened.failure;
  result.created = opened.created;
  result.refusal = opened.refusal;
  if (opened.memory) result.section.emplace(ParamSection(std::move(*opened.memory)));
  return result;
}

bool ParamSection::WriteDefaults() {
  uint8_t* block = Data() + Layout::ParamBlockOffset;
  // 31 slots, not SliderCount: these 248 bytes cover slots 0 to 30 and leave slots 31 to 52 as
  // they were.
  std::array<double, 31> sliders{};
  sliders[29] = 0.5;
  sliders[30] = 0.5;
  return StoreInt32(block + Layout::BlockEnabled, 1) && StoreDouble(block + Layout::BlockYounger, 1.0) &&
         GuardedCopy(block + Layout::BlockSliders, sliders.data(), sizeof sliders);
}

bool ParamSection::WriteVersion(const char* text) {
  if (!text) return true;
  std::array<char, Layout::VersionSize> field{};
  // At most 63 bytes are copied into a zeroed 64-byte field, so at least the last byte stays zero;
  // a 100-byte text keeps its first 63 bytes.
  std::memcpy(field.data(), text, strnlen(text, Layout::VersionSize - 1));
  return GuardedCopy(Data() + Layout::ParamBlockOffset + Layout::BlockVersion, field.data(), field.size());
}

bool ParamSection::WriteOriginalFrame(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() > Layout::MaxPixelBytes ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw std::length_error("frame does not fit the unprocessed-frame block");
  uint8_t* frame = Data() + Layout::OriginalFrameOffset;
  // No counter is written. If a fault stops the chain after the pixels, the old width and height
  // remain beside the new pixels.
  return GuardedCopy(frame + Layout::OriginalFramePixels, pixels.data(), pixels.size()) &&
         StoreInt32(frame + 0, width) && StoreInt32(frame + 4, height);
}

namespace {

using Platform::SharedMemory;

// A path as one shell word.
std::string ShellQuoted(const std::string& path) {
  // Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Any removal kind other than the two folder kinds gets a plain rm.
std::string RemoveCommand(SharedMemory::Removal removal, const std::string& path) {
  switch (removal) {
    case SharedMemory::Removal::EmptyFolder:
      return "rmdir " + ShellQuoted(path);
    case SharedMemory::Removal::FolderTree:
      return "rm -r " + ShellQuoted(path);
    default:
      return "rm " + ShellQuoted(path);
  }
}

// The way out when shared memory is taken: a private runtime folder, which both programs must share.
std::string PrivateFolderAdvice(bool inSharedMemory) {
  return std::string(inSharedMemory ? "start the engine with XDG_RUNTIME_DIR set to a folder"
                                    : "start the engine with XDG_RUNTIME_DIR set to another folder") +
         " of your own closed to group and others (mode 0700), where it keeps the section instead, and start "
         "the user-interface program with the same XDG_RUNTIME_DIR, or the two will not find each other";
}

std::string RemovalAdvice(const SharedMemory::Refusal& refusal, bool inSharedMemory) {
  // An unknown owner reads as "its owner" in every sentence below.
  const std::string owner = refusal.owner ? "user " + std::to_string(*refusal.owner) : "its owner";
  // The folder cannot be removed but can be renamed: mv -T moves the path itself to the same name
  // plus ".moved".
  if (refusal.removal == SharedMemory::Removal::MoveAside)
    return "you cannot remove it, a folder of " + owner +
           " that may hold files of theirs, but you can move it "
           "aside (mv -T " +
           ShellQuoted(refusal.path) + " " + ShellQuoted(refusal.path + ".moved") +
           ") and start the engine again, or ask " + owner + " or root to remove it";
  // Only Cannot reaches the last sentence, which offers the owner, root or a private runtime
  // folder.
  if (refusal.removal != SharedMemory::Removal::Cannot)
    return "remove it (" + RemoveCommand(refusal.removal, refusal.path) + ") and start the engine again";
  return "you cannot remove it: ask " + owner + " or root to remove it, or " +
         PrivateFolderAdvice(inSharedMemory);
}

// Empty for Unset and Private, so nothing is appended; otherwise one clause that starts with "; ".
std::string WhyFolderUnused(const SharedMemory::FolderCheck& check) {
  using Verdict = SharedMemory::FolderVerdict;
  std::string why;
  switch (check.verdict) {
    case Verdict::Unset:
    case Verdict::Private:
      return "";
    case Verdict::Relative:
      why = "is not an absolute path";
      break;
    case Verdict::RootFolder:
      why = "is the root folder";
      break;
    case Verdict::Missing:
      why = "does not exist";
      break;
    case Verdict::Link:
      why = "is a symbolic link";
      break;
    case Verdict::NotFolder:
      why = "is not a folder";
      break;
    case Verdict::OtherUser:
      // A missing owner prints as user 0.
      why = "belongs to user " + std::to_string(check.owner.value_or(0)) + ", not to you";
      break;
    case Verdict::OpenToOthers: {
      char mode[8];
      // Octal with at least four digits: mode 0755 prints "0755".
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(check.mode));
      why = std::string("is open to group or others (mode ") + mode + ", where 0700 is needed)";
      break;
    }
    case Verdict::SystemError:
      // check.error is read as an errno value.
      why = "cannot be looked at: " + std::generic_category().message(check.error);
      break;
  }
  return "; XDG_RUNTIME_DIR (" + check.given + ") was not used: it " + why;
}

std::string Describe(const SharedMemory::Refusal& refusal, bool inSharedMemory) {
  using Reason = SharedMemory::Reason;
  const std::string section = "engine: the parameter section " + refusal.path;
  std::string why;
  switch (refusal.reason) {
    case Reason::Link:
      why = " is a symbolic link";
      break;
    case Reason::NotPlainFile:
      // Only a folder gets its own wording; every other file type shares the generic one.
      why = refusal.type == S_IFDIR ? " is a folder, not a plain file" : " is not a plain file";
      break;
    case Reason::OtherUser:
      why = refusal.owner ? " belongs to user " + std::to_string(*refusal.owner) : " belongs to another user";
      // The effective user id, the one the ownership check compares against.
      why += ", not to you (user " + std::to_string(::geteuid()) + ")";
      break;
    case Reason::OpenToOthers:
      // Whoever opened it meanwhile keeps that access whatever its mode becomes.
      why =
          " is open to group or others, so another program may hold it open already; changing its mode is "
          "not enough";
      break;
    case Reason::ExtraNames:
      why = " has other names (hard links)";
      break;
    case Reason::FolderNotPrivate:
      // This case and the three after it return a complete line and never add removal advice.
      return "engine: the folder of the parameter section " + refusal.path +
             " changed while the engine started and is no longer a folder of yours closed to group and "
             "others; start the engine again";
    case Reason::SmallerInUse:
      return section + " is smaller than " + std::to_string(refusal.size) +
             " bytes and another running program maps it; end that program (an older user-interface "
             "program or engine) and start the engine again";
    case Reason::Changing:
      return section +
             " kept appearing and vanishing while the engine looked at it (another program is making and "
             "removing it); start the engine again" +
             (inSharedMemory ? "; should this happen again, " + PrivateFolderAdvice(true) : std::string());
    case Reason::NoRoom: {
      // Rounds to the nearest MiB by adding half a MiB (2^19) before shifting by 20: 12,442,132
      // bytes gives 12.
      const size_t mib = (refusal.size + (1u << 19)) >> 20;
      // ENOSPC says only that this much does not fit, not that nothing is left.
      const std::string left = refusal.error == EDQUOT ? "your disk quota there" : "the folder";
      return "engine: there is not enough room for the parameter section " + refusal.path + " in " +
             refusal.folder + ": it needs " + std::to_string(refusal.size) + " bytes (about " +
             std::to_string(mib) + " MiB) and " + left +
             " has too little room left for it; free room there (df -h " + ShellQuoted(refusal.folder) +
             " shows the bytes left, df -i the files) and start the engine again";
    }
    case Reason::SystemError:
    case Reason::None:
      // The errno text; Reason::None shares this wording.
      why = " cannot be made or opened: " + std::generic_category().message(refusal.error);
      // Removal helps only where what was seen refused us access.
      if (!refusal.owner || refusal.removal == SharedMemory::Removal::Cannot ||
          (refusal.error != EACCES && refusal.error != EPERM))
        return section + why;
      break;
  }
  // Reached by Link, NotPlainFile, OtherUser, OpenToOthers and ExtraNames, and by access errors
  // with a known owner and a possible removal.
  return section + why + "; " + RemovalAdvice(refusal, inSharedMemory);
}

}  // namespace

std::string DescribeRefusal(const SharedMemory::Refusal& refusal,
                            const SharedMemory::FolderCheck& runtimeFolder) {
  // The runtime-folder reason is added only when the section lies in /dev/shm, the place a name
  // falls back to when that folder is not used.
  const bool inSharedMemory = !refusal.path.empty() && refusal.folder == "/dev/shm";
  std::string line = Describe(refusal, inSharedMemory);
  if (inSharedMemory) line += WhyFolderUnused(runtimeFolder);
  return line;
}

FrameBusView* FrameBusLink::Get(bool& firstConnection) {
  firstConnection = false;
  // A view whose mapping is no longer whole is forgotten, and the same call then tries to open the
  // bus afresh.
  if (view_) {
    if (memory_->IsWhole()) return &*view_;
    view_.reset();
    memory_.reset();
  }
  // Opens the bus at FrameBusSize; nothing comes back until the camera side has made it.
  memory_ = Platform::SharedMemory::Open(name_, Layout::FrameBusSize);
  if (!memory_) return nullptr;
  view_.emplace(memory_->Data());
  // exchange returns the old flag, so this is true only on the first successful connection of the
  // process.
  firstConnection = !std::exchange(everConnected_, true);
  return &*view_;
}

void FrameBusLink::Drop() {
  // The view is reset before the mapping it points into.
  view_.reset();
  memory_.reset();
}

}  // namespace Quorvel::Engine
