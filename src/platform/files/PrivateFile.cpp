#include "platform/files/PrivateFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/UniqueFd.h"

namespace Quorvel::Platform {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what, int err) {
  throw std::system_error(err, std::generic_category(), std::string(what) + " " + path.string());
}

// Refuses what stands at name unless it is our own regular file with no other link; nothing there is
// fine. Never opens it, so a planted FIFO cannot block.
void CheckReplaceable(int dirFd, const char* name, const std::filesystem::path& shown) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    Fail(shown, "cannot inspect", errno);
  }
  if (S_ISLNK(st.st_mode)) Fail(shown, "refusing a symbolic link:", ELOOP);
  if (!S_ISREG(st.st_mode)) Fail(shown, "not a regular file:", EINVAL);
  // No link at all: another writer has just replaced the file we looked at.
  if (st.st_nlink > 1) Fail(shown, "refusing a file with other links:", EPERM);
  if (st.st_uid != ::geteuid()) Fail(shown, "refusing a file owned by another user:", EPERM);
}

// A fresh name beside the file; O_EXCL settles the rare clash.
std::string TemporaryName(std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) bits = 0;
  bits ^= (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1, std::memory_order_relaxed);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  // Kept well inside the 255 bytes a name may have.
  return "." + std::string(name.substr(0, 200)) + "." + hex + ".tmp";
}

// Removes the new file unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Name() const { return name_; }
  void Keep() { kept_ = true; }

 private:
  int dirFd_;
  std::string name_;
  bool kept_ = false;
};

// The new content goes into a new owner-only file in the same folder, which then replaces the old one in
// one rename: a reader sees the old text or the new one, and a failed write (a full disk) leaves the old.
void WriteAt(int dirFd, const char* name, const std::filesystem::path& shown, std::string_view text) {
  CheckReplaceable(dirFd, name, shown);

  std::optional<TemporaryFile> temp;
  UniqueFd fd;
  for (int attempt = 0; !fd; ++attempt) {
    std::string tempName = TemporaryName(name);
    fd = UniqueFd(
        ::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      temp.emplace(dirFd, std::move(tempName));
    } else if (errno != EEXIST || attempt == 8) {
      Fail(shown, "cannot create a new file beside", errno);
    }
  }
  // The umask may have taken more than the group and others' bits.
  if (::fchmod(fd.Get(), 0600) != 0) Fail(shown, "cannot restrict", errno);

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
  if (::renameat(dirFd, temp->Name().c_str(), dirFd, name) != 0) Fail(shown, "cannot replace", errno);
  temp->Keep();
}

}  // namespace

void WritePrivateFile(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path name = path.filename();
  if (name.empty()) Fail(path, "not a file name:", EISDIR);
  if (!path.has_parent_path()) {
    WriteAt(AT_FDCWD, name.c_str(), path, text);
    return;
  }
  // The folder may be reached through links, as any path; only the file itself is never followed.
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) Fail(path.parent_path(), "cannot open folder", errno);
  WriteAt(dir.Get(), name.c_str(), path, text);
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
