#include "platform/files/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Quorvel::Platform {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  // Closes now so that a failing close is reported.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what, int err) {
  throw std::system_error(err, std::generic_category(), std::string(what) + " " + path.string());
}

void WriteAt(int dirFd, const char* name, const std::filesystem::path& shown, std::string_view text) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it has no effect on a regular file.
  UniqueFd fd(::openat(dirFd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.Get() < 0) Fail(shown, "cannot open", errno);

  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) Fail(shown, "cannot inspect", errno);
  if (!S_ISREG(st.st_mode)) Fail(shown, "not a regular file:", EINVAL);
  if (st.st_nlink != 1) Fail(shown, "refusing a file with other links:", EPERM);
  if (st.st_uid != ::geteuid()) Fail(shown, "refusing a file owned by another user:", EPERM);
  if (::fchmod(fd.Get(), 0600) != 0) Fail(shown, "cannot restrict", errno);
  if (::ftruncate(fd.Get(), 0) != 0) Fail(shown, "cannot truncate", errno);

  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(shown, "cannot write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fd.Close() != 0) Fail(shown, "cannot close", errno);
}

}  // namespace

void WritePrivateFile(const std::filesystem::path& path, std::string_view text) {
  WriteAt(AT_FDCWD, path.c_str(), path, text);
}

void WritePrivateFileInFixedFolder(const std::filesystem::path& folder, const std::string& name,
                                   std::string_view text) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.Get() < 0) Fail(folder, "cannot open folder", errno);
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) Fail(folder, "cannot inspect", errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    Fail(folder, "refusing a folder owned by another user:", EPERM);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    Fail(folder, "refusing a folder that others may write:", EPERM);
  }
  WriteAt(dir.Get(), name.c_str(), folder / name, text);
}

}  // namespace Quorvel::Platform
