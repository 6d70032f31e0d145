#pragma once
// Named shared memory, standing in for named file mappings. A section lives either as a POSIX
// shared-memory object ("/Local.1000.QuorvelVCam": a "/" and one name, under /dev/shm) or, for a user's
// own "Local" section when the user has a private runtime folder, as a plain file in that folder
// ("/run/user/1000/QuorvelVCam"), mapped the same way. Every function here takes either form: a name with
// a "/" past its first character is a file's absolute path.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace Quorvel::Platform {

// One mapping of a shared-memory object; unmapped on destruction. The object itself outlives it.
class SharedMemory {
 public:
  enum class Failure { None, Create, Map };
  // Why an object found at the name was refused.
  enum class Reason {
    None,
    Link,              // a symbolic link
    NotPlainFile,      // a folder, a FIFO, a socket, a device
    OtherUser,         // owned by another user
    OpenToOthers,      // group or others have some access
    ExtraNames,        // has more than one name (hard links)
    FolderNotPrivate,  // the folder of a file section is no longer ours and closed to others
    SmallerInUse,      // smaller than asked for, and some running process maps it
    Changing,          // something at the name kept appearing or vanishing while it was looked at
    NoRoom,            // its file system has no room for it; see `error`
    SystemError,       // a system call failed; see `error`
  };
  // What the user can do to remove what was found at the name.
  enum class Removal {
    Cannot,       // nothing (another user's in /dev/shm, or another user's folder that may not be empty)
    File,         // remove the name
    EmptyFolder,  // remove the empty folder
    FolderTree,   // remove the folder with everything in it
    MoveAside,    // another user's folder in a folder of ours that may hold their files: rename it
  };
  // What a runtime folder was found to be. Only Private holds a section.
  enum class FolderVerdict {
    Private,       // an absolute path to a folder of ours, closed to group and others
    Unset,         // not given, or empty
    Relative,      // not an absolute path
    RootFolder,    // "/" ("/QuorvelVCam" would read as a POSIX name)
    Missing,       // nothing there
    Link,          // a symbolic link, however it is spelt
    NotFolder,     // something other than a folder
    OtherUser,     // another user's folder
    OpenToOthers,  // group or others have some access
    SystemError,   // it could not be looked at; see `error`
  };
  struct Refusal;
  struct Opened;
  struct FolderCheck;
  struct Choice;

  // A leading "/" and every backslash turned into "."; a name in the "Local" namespace also gets the
  // effective user id: "Local\QuorvelVCam" -> "/Local.<uid>.QuorvelVCam", "Global\QuorvelVCam" ->
  // "/Global.QuorvelVCam". On Windows a "Local" name lives in the user's own session; POSIX names are
  // machine-wide, and the user id keeps each user's "Local" objects apart.
  static std::string PosixName(std::string_view sectionName);

  // An absolute path with its "." parts, repeated and trailing slashes dropped and each ".." taking away
  // the part before it, by name alone ("/run/user/1000/./" and "/run/user/x/../1000" are
  // "/run/user/1000"). A relative path is returned as it is.
  static std::string NormalisePath(std::string_view path);

  // Whether `runtimeFolder`, normalised, can hold a "Local" section: the folder itself is opened without
  // following a link and looked at through that descriptor, which a private folder's check keeps for
  // CreateOrOpen.
  static FolderCheck CheckRuntimeFolder(const std::optional<std::string>& runtimeFolder);

  // Where a section lives. A "Local" section goes into the normalised `runtimeFolder` (as "QuorvelVCam"
  // for "Local\QuorvelVCam") when that is a private folder: there, like in a Windows session, no other user
  // can make or remove anything, whereas anybody may take any name under /dev/shm first. Otherwise, and
  // for every other name, the POSIX name.
  static Choice Choose(std::string_view sectionName, const std::optional<std::string>& runtimeFolder);
  static std::string NameFor(std::string_view sectionName, const std::optional<std::string>& runtimeFolder);

  // Creates the object with owner-only permissions, or opens the existing one, and maps `size` bytes.
  // An existing object must be a plain object with one name, ours, and closed to group and others
  // (another user could otherwise have made it first and read or steer everything in it): Failure::Create.
  // An existing object that no running process maps is a leftover of an ended process (Windows would have
  // dropped it with its last handle): it is emptied and counted as created. An existing object of size 0
  // is grown; one that is smaller but not empty is refused with Failure::Map. The room of an object this
  // call creates, empties or grows is reserved in its file system, as Windows commits a section's pages
  // when it is made: without room the call fails (Reason::NoRoom), removes an object it made and leaves
  // one it found as it was, with whatever size another program gives it meanwhile; a reserved object
  // cannot fault later when the file system fills up. A file system that cannot reserve room, or a sandbox
  // that refuses the call, gets the object sized only. An object found in use at its full size is
  // reserved as well (its contents stay), so that the section never faults for want of room.
  // `chosen`: the check that chose the runtime folder of a file name; its folder is then used as it was
  // opened for the check.
  static Opened CreateOrOpen(const std::string& name, size_t size, const FolderCheck& chosen);
  static Opened CreateOrOpen(const std::string& name, size_t size);

  // Opens an existing object and maps `size` bytes; nothing when it does not exist, cannot be opened, is
  // smaller than `size` (an empty one is grown first), belongs to a user other than us or root, or others
  // may write it.
  static std::optional<SharedMemory> Open(const std::string& name, size_t size);

  // Removes the name; mappings that exist stay valid. False when there was nothing to remove.
  static bool Remove(const std::string& name);

  // True when some running process (this one included) has the object mapped.
  static bool IsMapped(const std::string& name);

  // The object's path in the file system ("/dev/shm/..." for a POSIX name), for messages to people.
  static std::string FileSystemPath(const std::string& name);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

  // False once the object has been cut below the mapped size (or cannot be looked at): touching the lost
  // pages would kill the process with SIGBUS. Asked on the object itself, not its name.
  bool IsWhole() const;

 private:
  friend struct Adoption;  // hands a new mapping over
  SharedMemory(uint8_t* data, size_t size, UniqueFd fd);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  UniqueFd fd_;
};

struct SharedMemory::Refusal {
  Reason reason = Reason::None;
  std::string path;    // FileSystemPath of the name
  std::string folder;  // the folder that holds it ("/dev/shm" for a POSIX name)
  // What was found at the name, when something was seen: its owner and file type (S_IFMT bits), taken
  // from the same look as the reason.
  std::optional<uid_t> owner;
  mode_t type = 0;
  Removal removal = Removal::Cannot;
  size_t size = 0;  // the bytes asked for
  int error = 0;    // errno, for Reason::NoRoom and Reason::SystemError
};

struct SharedMemory::Opened {
  std::optional<SharedMemory> memory;
  Failure failure = Failure::None;
  // True when this call made the object (or found only an abandoned one): its bytes are zero.
  bool created = false;
  // Set on failure.
  Refusal refusal;
};

struct SharedMemory::FolderCheck {
  FolderVerdict verdict = FolderVerdict::Unset;
  std::string given;  // the value as it was given
  std::string path;   // normalised; empty unless absolute
  std::optional<uid_t> owner;
  mode_t mode = 0;  // permission bits, when a folder was seen
  int error = 0;    // errno, for FolderVerdict::SystemError
  // The folder as it was opened and found private (an O_PATH descriptor); shared by the copies.
  std::shared_ptr<const UniqueFd> folder;
};

struct SharedMemory::Choice {
  std::string name;
  // The runtime folder as CheckRuntimeFolder found it (Unset for a name that is not "Local").
  FolderCheck runtimeFolder;
};

}  // namespace Quorvel::Platform
