#pragma once
// A section's object seen as a peer program sees it, whichever form its name has: a POSIX shared-memory
// name ("/name") or the absolute path of a file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace QuorvelTest
