#pragma once
// Named POSIX shared memory, standing in for named file mappings. A Windows section name such as
// "Local\QuorvelVCam" becomes the object "/Local.1000.QuorvelVCam" for user 1000 (see PosixName), so that
// the "Local" and "Global" namespaces stay apart once the backslash is gone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace Quorvel::Platform {

// One mapping of a shared-memory object; unmapped on destruction. The object itself outlives it.
class SharedMemory {
 public:
  enum class Failure { None, Create, Map };
  struct Opened;

  // A leading "/" and every backslash turned into "."; a name in the "Local" namespace also gets the
  // effective user id: "Local\QuorvelVCam" -> "/Local.<uid>.QuorvelVCam", "Global\QuorvelVCam" ->
  // "/Global.QuorvelVCam". On Windows a "Local" name lives in the user's own session; POSIX names are
  // machine-wide, and the user id keeps each user's "Local" objects apart.
  static std::string PosixName(std::string_view sectionName);

  // Creates the object with owner-only permissions, or opens the existing one, and maps `size` bytes.
  // An existing object must be a plain object with one name, ours, and closed to group and others
  // (another user could otherwise have made it first and read or steer everything in it): Failure::Create.
  // An existing object that no running process maps is a leftover of an ended process (Windows would have
  // dropped it with its last handle): it is emptied and counted as created. An existing object of size 0
  // is grown; one that is smaller but not empty is refused with Failure::Map.
  static Opened CreateOrOpen(const std::string& posixName, size_t size);

  // Opens an existing object and maps `size` bytes; nothing when it does not exist, cannot be opened, is
  // smaller than `size` (an empty one is grown first), belongs to a user other than us or root, or others
  // may write it.
  static std::optional<SharedMemory> Open(const std::string& posixName, size_t size);

  // Removes the name; mappings that exist stay valid. False when there was nothing to remove.
  static bool Remove(const std::string& posixName);

  // True when some running process (this one included) has the object mapped.
  static bool IsMapped(const std::string& posixName);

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
  SharedMemory(uint8_t* data, size_t size, UniqueFd fd);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  UniqueFd fd_;
};

struct SharedMemory::Opened {
  std::optional<SharedMemory> memory;
  Failure failure = Failure::None;
  // True when this call made the object (or found only an abandoned one): its bytes are zero.
  bool created = false;
};

}  // namespace Quorvel::Platform
