#include "platform/shm/SharedMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "platform/UniqueFd.h"
#include "platform/shm/GuardedAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Quorvel::Platform {

struct Adoption {
  static SharedMemory Of(uint8_t* data, size_t size, UniqueFd fd) {
    return SharedMemory(data, size, std::move(fd));
  }
};

namespace {

class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_) ::closedir(dir_);
  }
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool IsNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Looks through every readable /proc/<pid>/maps for a mapping of the file with this device and inode.
bool IsInodeMapped(dev_t device, ino_t inode) {
  UniqueDir proc(::opendir("/proc"));
  if (!proc.Get()) return false;
  const unsigned wantMajor = major(device), wantMinor = minor(device);
  while (const dirent* entry = ::readdir(proc.Get())) {
    if (!IsNumber(entry->d_name)) continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/maps";
    std::unique_ptr<std::FILE, FileCloser> maps(std::fopen(path.c_str(), "r"));
    if (!maps) continue;
    char line[4096];
    while (std::fgets(line, sizeof line, maps.get())) {
      unsigned devMajor = 0, devMinor = 0;
      unsigned long long ino = 0;
      const bool parsed = std::sscanf(line, "%*s %*s %*s %x:%x %llu", &devMajor, &devMinor, &ino) == 3;
      if (parsed && ino == static_cast<unsigned long long>(inode) && devMajor == wantMajor &&
          devMinor == wantMinor)
        return true;
      // A line longer than the buffer continues in the next read; skip its rest.
      while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, maps.get())) {
      }
    }
  }
  return false;
}

uint8_t* MapAll(int fd, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool Resize(int fd, size_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// fallocate over the first `size` bytes, again when interrupted. 0, or the errno.
int Fallocate(int fd, int mode, size_t size) {
  int error = 0;
  do {
    error = ::fallocate(fd, mode, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

// Allocates every page of the first `size` bytes without touching the object's size, whatever the
// outcome: a reservation that fails part of the way leaves the size as it was, and another program may size
// the object meanwhile. 0, or the errno.
int Reserve(int fd, size_t size) {
  return Fallocate(fd, FALLOC_FL_KEEP_SIZE, size);
}

// A file system that has no reservations, or a sandbox that refuses the call. On a file just opened for
// writing, EPERM cannot come from its mode or attributes (an immutable or append-only file fails that
// open): it is the call itself that was refused.
bool CannotReserve(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

// Grows the object to `size`, never making it smaller, whoever sized it meanwhile: in one step where the
// call is allowed (its room is reserved by then), else by its size alone when it is still smaller.
int Grow(int fd, size_t size) {
  if (const int error = Fallocate(fd, 0, size); error == 0 || !CannotReserve(error)) return error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (static_cast<uint64_t>(st.st_size) >= size) return 0;
  return Resize(fd, size) ? 0 : errno;
}

// Reserves the first `size` bytes and grows the object to them or, where room cannot be reserved, only
// grows it, as before reservations. A failed reservation leaves the size as it was.
int ReserveAndGrow(int fd, size_t size) {
  const int error = Reserve(fd, size);
  return error == 0 || CannotReserve(error) ? Grow(fd, size) : error;
}

// Why making or sizing an object failed with `error`.
SharedMemory::Reason FailureReason(int error) {
  return error == ENOSPC || error == EDQUOT ? SharedMemory::Reason::NoRoom
                                            : SharedMemory::Reason::SystemError;
}

// Another local user may have made the object first, open to all: nobody but us may own or reach it.
SharedMemory::Reason Classify(const struct stat& st) {
  using Reason = SharedMemory::Reason;
  if (S_ISLNK(st.st_mode)) return Reason::Link;
  if (!S_ISREG(st.st_mode)) return Reason::NotPlainFile;
  if (st.st_uid != ::geteuid()) return Reason::OtherUser;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return Reason::OpenToOthers;
  if (st.st_nlink != 1) return Reason::ExtraNames;
  return Reason::None;
}

// A peer's object carries our frames: it must be its owner's (ours or root's) and closed to others' writes.
bool IsTrustedPeer(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0;
}

SharedMemory::FolderVerdict FolderVerdictOf(const struct stat& st) {
  using Verdict = SharedMemory::FolderVerdict;
  if (S_ISLNK(st.st_mode)) return Verdict::Link;
  if (!S_ISDIR(st.st_mode)) return Verdict::NotFolder;
  if (st.st_uid != ::geteuid()) return Verdict::OtherUser;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return Verdict::OpenToOthers;
  return Verdict::Private;
}

// The folder itself, never a link to it (a link anywhere but in its last part is followed). O_PATH needs
// no read permission, so another user's folder is seen for what it is.
UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsFileName(const std::string& name) {
  return name.find('/', 1) != std::string::npos;
}

// glibc keeps POSIX shared-memory objects as files in this folder.
constexpr const char* kShmFolder = "/dev/shm";

// The user's own namespace, as on Windows.
constexpr std::string_view kLocal = "Local\\";

// A section name's backslashes turned into dots, which a file name can hold.
std::string Dotted(std::string_view sectionName) {
  std::string dotted(sectionName);
  for (char& c : dotted)
    if (c == '\\') c = '.';
  return dotted;
}

// How many times the name is looked at before a name that keeps changing is given up on.
constexpr int kLooks = 8;

// The place a name stands for: a POSIX object, or a file in a folder that is opened once (not through a
// link), so that every later step acts on the folder that was checked.
class Place {
 public:
  // `chosen`: the folder that a runtime-folder check opened, used when it is this name's folder.
  explicit Place(const std::string& name, const SharedMemory::FolderCheck* chosen = nullptr)
      : name_(name), file_(IsFileName(name)) {
    if (!file_) {
      folderPath_ = kShmFolder;
      return;
    }
    const size_t slash = name.rfind('/');
    leaf_ = name.substr(slash + 1);
    folderPath_ = slash == 0 ? "/" : name.substr(0, slash);
    if (chosen && chosen->folder && chosen->folder->Valid() && chosen->path == folderPath_)
      folder_ = UniqueFd(::fcntl(chosen->folder->Get(), F_DUPFD_CLOEXEC, 0));
    else
      folder_ = OpenFolder(folderPath_);
  }

  bool IsFile() const { return file_; }
  std::string Path() const { return file_ ? name_ : std::string(kShmFolder) + name_; }

  bool FolderIsPrivate() const {
    struct stat st {};
    return folder_.Valid() && ::fstat(folder_.Get(), &st) == 0 &&
           FolderVerdictOf(st) == SharedMemory::FolderVerdict::Private;
  }

  // Never follows a link at the name, never blocks on a FIFO.
  int Open(int flags, mode_t mode) const {
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (!file_) return ::shm_open(name_.c_str(), flags, mode);
    if (!folder_.Valid() || leaf_.empty()) {
      errno = ENOENT;
      return -1;
    }
    return ::openat(folder_.Get(), leaf_.c_str(), flags, mode);
  }

  bool Unlink() const {
    if (!file_) return ::shm_unlink(name_.c_str()) == 0;
    return folder_.Valid() && !leaf_.empty() && ::unlinkat(folder_.Get(), leaf_.c_str(), 0) == 0;
  }

  // What lies at the name, the link itself for a link.
  bool Lstat(struct stat& st) const {
    if (!file_) return ::lstat(Path().c_str(), &st) == 0;
    if (!folder_.Valid() || leaf_.empty()) {
      errno = ENOENT;
      return false;
    }
    return ::fstatat(folder_.Get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  SharedMemory::Refusal Refuse(SharedMemory::Reason reason, size_t size, int error = 0,
                               const struct stat* seen = nullptr) const {
    SharedMemory::Refusal refusal;
    refusal.reason = reason;
    refusal.path = Path();
    refusal.folder = folderPath_;
    refusal.size = size;
    refusal.error = error;
    if (seen) {
      refusal.owner = seen->st_uid;
      refusal.type = seen->st_mode & S_IFMT;
      refusal.removal = RemovalOf(*seen);
    }
    return refusal;
  }

 private:
  // /dev/shm is sticky: there only the owner (or root) may remove or rename a name; in a folder of ours we
  // may remove or rename any name. A folder goes only once it is empty, and only its owner or root may
  // empty it; another user's folder in ours can still be renamed out of the way.
  SharedMemory::Removal RemovalOf(const struct stat& st) const {
    using Removal = SharedMemory::Removal;
    const uid_t me = ::geteuid();
    const bool owned = me == 0 || st.st_uid == me;
    if (!file_ && !owned) return Removal::Cannot;
    if (!S_ISDIR(st.st_mode)) return Removal::File;
    if (IsEmptyFolder() == true) return Removal::EmptyFolder;
    if (owned) return Removal::FolderTree;
    return file_ ? Removal::MoveAside : Removal::Cannot;
  }

  // Nothing when the folder at the name cannot be read.
  std::optional<bool> IsEmptyFolder() const {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = file_ ? (folder_.Valid() ? ::openat(folder_.Get(), leaf_.c_str(), flags) : -1)
                         : ::open(Path().c_str(), flags);
    if (fd < 0) return std::nullopt;
    UniqueDir dir(::fdopendir(fd));
    if (!dir.Get()) {
      ::close(fd);
      return std::nullopt;
    }
    while (const dirent* entry = ::readdir(dir.Get())) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
    }
    return true;
  }

  std::string name_;
  bool file_;
  std::string folderPath_;
  UniqueFd folder_;
  std::string leaf_;
};

// One look at the name: the object made or opened, a refusal, or a name that changed under the look.
struct Look {
  SharedMemory::Opened result;
  bool changed = false;
};

Look Refused(SharedMemory::Failure failure, SharedMemory::Refusal refusal) {
  Look look;
  look.result.failure = failure;
  look.result.refusal = std::move(refusal);
  return look;
}

Look Changed() {
  Look look;
  look.changed = true;
  return look;
}

Look Mapped(UniqueFd fd, size_t size, bool created, const Place& place, bool madeHere) {
  uint8_t* data = MapAll(fd.Get(), size);
  if (!data) {
    const int error = errno;
    if (madeHere) place.Unlink();
    return Refused(SharedMemory::Failure::Map, place.Refuse(SharedMemory::Reason::SystemError, size, error));
  }
  Look look;
  look.result.memory.emplace(Adoption::Of(data, size, std::move(fd)));
  look.result.created = created;
  return look;
}

Look MakeNew(const Place& place, UniqueFd fd, size_t size) {
  if (const int error = ReserveAndGrow(fd.Get(), size); error != 0) {
    // Nothing half-made is left behind.
    place.Unlink();
    return Refused(SharedMemory::Failure::Create, place.Refuse(FailureReason(error), size, error));
  }
  return Mapped(std::move(fd), size, true, place, true);
}

// An object that no running process maps: emptied to `size` zero bytes, or left as it was when there is
// no room for it (a program that opened it meanwhile may have sized it: that size stays too).
Look TakeOverLeftover(const Place& place, UniqueFd fd, const struct stat& st, size_t size) {
  const auto failed = [&](int error) {
    return Refused(SharedMemory::Failure::Create, place.Refuse(FailureReason(error), size, error, &st));
  };
  const int error = Reserve(fd.Get(), size);
  if (CannotReserve(error)) {
    if (!Resize(fd.Get(), 0) || !Resize(fd.Get(), size)) return failed(errno);
    return Mapped(std::move(fd), size, true, place, false);
  }
  if (error != 0) return failed(error);
  if (!Resize(fd.Get(), size)) return failed(errno);
  // Zeroed in place: cutting it to nothing and growing it again would give its room away in between.
  Look look = Mapped(std::move(fd), size, true, place, false);
  if (look.result.memory && !GuardedFill(look.result.memory->Data(), 0, size)) return Changed();
  return look;
}

Look LookOnce(const Place& place, size_t size) {
  using Failure = SharedMemory::Failure;
  using Reason = SharedMemory::Reason;
  UniqueFd fd(place.Open(O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
  if (fd.Valid()) return MakeNew(place, std::move(fd), size);
  if (errno != EEXIST) {
    const int error = errno;
    return Refused(Failure::Create, place.Refuse(FailureReason(error), size, error));
  }

  UniqueFd existing(place.Open(O_RDWR, 0));
  if (!existing.Valid()) {
    // A link, a folder, or another user's object we may not even open; or nothing any more.
    const int error = errno;
    struct stat found {};
    if (!place.Lstat(found)) {
      if (errno == ENOENT) return Changed();
      return Refused(Failure::Create, place.Refuse(Reason::SystemError, size, error));
    }
    const Reason reason = Classify(found);
    if (reason != Reason::None) return Refused(Failure::Create, place.Refuse(reason, size, error, &found));
    // What is there now could have been opened: what failed the open has gone.
    if (error == ENOENT || error == ELOOP || error == EISDIR || error == ENXIO) return Changed();
    return Refused(Failure::Create, place.Refuse(Reason::SystemError, size, error, &found));
  }
  struct stat st {};
  if (::fstat(existing.Get(), &st) != 0)
    return Refused(Failure::Create, place.Refuse(Reason::SystemError, size, errno));
  if (const Reason reason = Classify(st); reason != Reason::None)
    return Refused(Failure::Create, place.Refuse(reason, size, 0, &st));
  if (!IsInodeMapped(st.st_dev, st.st_ino)) return TakeOverLeftover(place, std::move(existing), st, size);
  if (st.st_size == 0) {
    // Its creator has not sized it yet, and may do so at any moment: a failed reservation leaves that size.
    if (const int error = ReserveAndGrow(existing.Get(), size); error != 0)
      return Refused(Failure::Create, place.Refuse(FailureReason(error), size, error, &st));
  } else if (static_cast<uint64_t>(st.st_size) < size) {
    // Touching a page past its end would kill the process.
    return Refused(Failure::Map, place.Refuse(Reason::SmallerInUse, size, 0, &st));
  } else if (const int error = Reserve(existing.Get(), size); FailureReason(error) == Reason::NoRoom) {
    // Its maker left holes that a later write could not fill: a fault that would read as a section cut
    // short. Its contents and size stay as they were.
    return Refused(Failure::Create, place.Refuse(Reason::NoRoom, size, error, &st));
  }
  return Mapped(std::move(existing), size, false, place, false);
}

}  // namespace

std::string SharedMemory::PosixName(std::string_view sectionName) {
  if (!sectionName.starts_with(kLocal)) return "/" + Dotted(sectionName);
  return "/Local." + std::to_string(::geteuid()) + "." + Dotted(sectionName.substr(kLocal.size()));
}

std::string SharedMemory::NormalisePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (const std::string_view part : parts) (normal += '/') += part;
  return normal.empty() ? "/" : normal;
}

SharedMemory::FolderCheck SharedMemory::CheckRuntimeFolder(const std::optional<std::string>& runtimeFolder) {
  FolderCheck check;
  if (!runtimeFolder || runtimeFolder->empty()) return check;
  check.given = *runtimeFolder;
  if (check.given.front() != '/') {
    check.verdict = FolderVerdict::Relative;
    return check;
  }
  check.path = NormalisePath(check.given);
  if (check.path == "/") {
    check.verdict = FolderVerdict::RootFolder;
    return check;
  }
  struct stat st {};
  UniqueFd folder = OpenFolder(check.path);
  if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0) {
    // Not opened as a folder: a second look says what is there, for the message only.
    const int error = errno;
    if (::lstat(check.path.c_str(), &st) != 0) {
      check.verdict =
          errno == ENOENT || errno == ENOTDIR ? FolderVerdict::Missing : FolderVerdict::SystemError;
      check.error = errno;
      return check;
    }
    check.owner = st.st_uid;
    check.mode = st.st_mode & 07777;
    check.verdict = S_ISLNK(st.st_mode)   ? FolderVerdict::Link
                    : S_ISDIR(st.st_mode) ? FolderVerdict::SystemError
                                          : FolderVerdict::NotFolder;
    check.error = error;
    return check;
  }
  check.owner = st.st_uid;
  check.mode = st.st_mode & 07777;
  check.verdict = FolderVerdictOf(st);
  if (check.verdict == FolderVerdict::Private)
    check.folder = std::make_shared<const UniqueFd>(std::move(folder));
  return check;
}

SharedMemory::Choice SharedMemory::Choose(std::string_view sectionName,
                                          const std::optional<std::string>& runtimeFolder) {
  Choice choice;
  if (!sectionName.starts_with(kLocal)) {
    choice.name = PosixName(sectionName);
    return choice;
  }
  choice.runtimeFolder = CheckRuntimeFolder(runtimeFolder);
  if (choice.runtimeFolder.verdict != FolderVerdict::Private) {
    choice.name = PosixName(sectionName);
    return choice;
  }
  choice.name = choice.runtimeFolder.path + "/" + Dotted(sectionName.substr(kLocal.size()));
  return choice;
}

std::string SharedMemory::NameFor(std::string_view sectionName,
                                  const std::optional<std::string>& runtimeFolder) {
  return Choose(sectionName, runtimeFolder).name;
}

std::string SharedMemory::FileSystemPath(const std::string& name) {
  return Place(name).Path();
}

SharedMemory::Opened SharedMemory::CreateOrOpen(const std::string& name, size_t size) {
  return CreateOrOpen(name, size, FolderCheck{});
}

SharedMemory::Opened SharedMemory::CreateOrOpen(const std::string& name, size_t size,
                                                const FolderCheck& chosen) {
  const Place place(name, &chosen);
  if (place.IsFile() && !place.FolderIsPrivate())
    return Refused(Failure::Create, place.Refuse(Reason::FolderNotPrivate, size)).result;
  // Another program may be making and removing the name meanwhile: what one look saw may be gone at the
  // next step, so a name that changed is looked at again before it is given up on.
  for (int look = 0; look < kLooks; ++look) {
    Look seen = LookOnce(place, size);
    if (!seen.changed) return std::move(seen.result);
  }
  return Refused(Failure::Create, place.Refuse(Reason::Changing, size)).result;
}

std::optional<SharedMemory> SharedMemory::Open(const std::string& name, size_t size) {
  UniqueFd fd(Place(name).Open(O_RDWR, 0));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !IsTrustedPeer(st)) return std::nullopt;
  if (st.st_size == 0) {
    if (!Resize(fd.Get(), size)) return std::nullopt;
  } else if (static_cast<uint64_t>(st.st_size) < size) {
    return std::nullopt;
  }
  uint8_t* data = MapAll(fd.Get(), size);
  if (!data) return std::nullopt;
  return SharedMemory(data, size, std::move(fd));
}

bool SharedMemory::Remove(const std::string& name) {
  return Place(name).Unlink();
}

bool SharedMemory::IsMapped(const std::string& name) {
  UniqueFd fd(Place(name).Open(O_RDONLY, 0));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return false;
  return IsInodeMapped(st.st_dev, st.st_ino);
}

bool SharedMemory::IsWhole() const {
  struct stat st {};
  if (!data_ || ::fstat(fd_.Get(), &st) != 0) return false;
  return st.st_size >= 0 && static_cast<uint64_t>(st.st_size) >= size_;
}

SharedMemory::SharedMemory(uint8_t* data, size_t size, UniqueFd fd)
    : data_(data), size_(size), fd_(std::move(fd)) {}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::move(other.fd_)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

SharedMemory::~SharedMemory() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace Quorvel::Platform
