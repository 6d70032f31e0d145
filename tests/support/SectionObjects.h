#pragma once
// A section's object seen as a peer program sees it, whichever form its name has: a POSIX shared-memory
// name ("/name") or the absolute path of a file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace QuorvelTest {

inline int OpenSectionObject(const std::string& name, int flags, mode_t mode = 0) {
  return name.find('/', 1) == std::string::npos ? ::shm_open(name.c_str(), flags, mode)
                                                : ::open(name.c_str(), flags | O_CLOEXEC, mode);
}

// Cuts the object short or grows it, as a peer may at any time. False when it cannot be opened.
inline bool ResizeSectionObject(const std::string& name, off_t size) {
  const int fd = OpenSectionObject(name, O_RDWR);
  if (fd < 0) return false;
  const bool resized = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return resized;
}

// A folder of the caller's, closed to group and others, as a user's runtime folder is; removed with
// everything in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    char dir[] = "/tmp/quorvel_runtime_XXXXXX";
    if (::mkdtemp(dir)) path_ = dir;
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      // A test may have closed the folder to its owner as well.
      ::chmod(path_.c_str(), 0700);
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::string& Path() const { return path_; }
  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace QuorvelTest
