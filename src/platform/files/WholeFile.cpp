#include "platform/files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Quorvel::Platform {
namespace {

// Key files pass through here too: what was read is wiped from buffers that are given up.
struct WipeOnExit {
  void* data;
  size_t size;
  ~WipeOnExit() { ::explicit_bzero(data, size); }
};

}  // namespace

int ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
  out.clear();
  // O_NONBLOCK: a FIFO put in the file's place must not block the open; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return kFileTooLarge;

  // The size is a hint only: the file may change while it is read.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t used = 0;
  auto readSome = [&](uint8_t* into, size_t room) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd.Get(), into, room);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  while (used < bytes.size()) {
    const ssize_t n = readSome(bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      const int err = errno;
      ::explicit_bzero(bytes.data(), bytes.size());
      return err;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  uint8_t chunk[65536];
  const WipeOnExit wipeChunk{chunk, sizeof chunk};
  for (;;) {
    const ssize_t n = readSome(chunk, sizeof chunk);
    if (n < 0) {
      const int err = errno;
      ::explicit_bzero(bytes.data(), bytes.size());
      return err;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      ::explicit_bzero(bytes.data(), bytes.size());
      return kFileTooLarge;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  out = std::move(bytes);
  return 0;
}

std::string ErrorText(int errorNumber) {
  if (errorNumber == kNotRegularFile) return "not a regular file";
  if (errorNumber == kFileTooLarge) return "file too large";
  return std::generic_category().message(errorNumber);
}

}  // namespace Quorvel::Platform
