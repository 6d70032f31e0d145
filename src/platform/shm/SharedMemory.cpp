#include "platform/shm/SharedMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace Quorvel::Platform {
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

bool IsPrivateFolderStat(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool IsFileName(const std::string& name) {
  return name.find('/', 1) != std::string::npos;
}

// glibc keeps POSIX shared-memory objects as files in this folder.
constexpr const char* kShmFolder = "/dev/shm";

// The place a name stands for: a POSIX object, or a file in a folder that is opened once (not through a
// link), so that every later step acts on the folder that was checked.
class Place {
 public:
  explicit Place(const std::string& name) : name_(name), file_(IsFileName(name)) {
    if (!file_) return;
    const size_t slash = name.rfind('/');
    leaf_ = name.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
    folder_ = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  bool IsFile() const { return file_; }
  std::string Path() const { return file_ ? name_ : std::string(kShmFolder) + name_; }

  bool FolderIsPrivate() const {
    struct stat st {};
    return folder_.Valid() && ::fstat(folder_.Get(), &st) == 0 && IsPrivateFolderStat(st);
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
    return folder_.Valid() && !leaf_.empty() &&
           ::fstatat(folder_.Get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  SharedMemory::Refusal Refuse(SharedMemory::Reason reason, int error = 0) const {
    SharedMemory::Refusal refusal;
    refusal.reason = reason;
    refusal.path = Path();
    refusal.error = error;
    struct stat st {};
    if (Lstat(st)) {
      refusal.owner = st.st_uid;
      // /dev/shm is sticky: there only the owner (or root) may remove an object; in a folder of ours we may.
      refusal.removable = file_ || st.st_uid == ::geteuid() || ::geteuid() == 0;
    }
    return refusal;
  }

 private:
  std::string name_;
  bool file_;
  UniqueFd folder_;
  std::string leaf_;
};

}  // namespace

std::string SharedMemory::PosixName(std::string_view sectionName) {
  std::string name = "/";
  constexpr std::string_view local = "Local\\";
  if (sectionName.starts_with(local)) {
    name += "Local." + std::to_string(::geteuid()) + ".";
    sectionName.remove_prefix(local.size());
  }
  for (char c : sectionName) name += c == '\\' ? '.' : c;
  return name;
}

std::string SharedMemory::NameFor(std::string_view sectionName,
                                  const std::optional<std::string>& runtimeFolder) {
  constexpr std::string_view local = "Local\\";
  if (!sectionName.starts_with(local) || !runtimeFolder || !IsPrivateFolder(*runtimeFolder))
    return PosixName(sectionName);
  std::string folder = *runtimeFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return PosixName(sectionName);  // "/QuorvelVCam" would read as a POSIX name
  std::string name = folder + "/";
  for (char c : sectionName.substr(local.size())) name += c == '\\' ? '.' : c;
  return name;
}

bool SharedMemory::IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && IsPrivateFolderStat(st);
}

std::string SharedMemory::FileSystemPath(const std::string& name) {
  return Place(name).Path();
}

SharedMemory::Opened SharedMemory::CreateOrOpen(const std::string& name, size_t size) {
  Opened result;
  const Place place(name);
  const auto refuse = [&](Failure failure, Reason reason, int error = 0) {
    result.failure = failure;
    result.refusal = place.Refuse(reason, error);
    return std::move(result);
  };
  if (place.IsFile() && !place.FolderIsPrivate()) return refuse(Failure::Create, Reason::FolderNotPrivate);

  UniqueFd fd(place.Open(O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
  if (fd.Valid()) {
    if (!Resize(fd.Get(), size)) {
      const int error = errno;
      place.Unlink();
      return refuse(Failure::Create, Reason::SystemError, error);
    }
    result.created = true;
  } else {
    if (errno != EEXIST) return refuse(Failure::Create, Reason::SystemError, errno);
    UniqueFd existing(place.Open(O_RDWR, 0));
    if (!existing.Valid()) {
      // A link, a folder, or another user's object we may not even open.
      const int error = errno;
      struct stat found {};
      const Reason reason = place.Lstat(found) ? Classify(found) : Reason::None;
      return refuse(Failure::Create, reason == Reason::None ? Reason::SystemError : reason, error);
    }
    struct stat st {};
    if (::fstat(existing.Get(), &st) != 0) return refuse(Failure::Create, Reason::SystemError, errno);
    if (const Reason reason = Classify(st); reason != Reason::None) return refuse(Failure::Create, reason);
    if (!IsInodeMapped(st.st_dev, st.st_ino)) {
      // Left behind by processes that have ended: start from zero bytes as a new object would.
      if (!Resize(existing.Get(), 0) || !Resize(existing.Get(), size))
        return refuse(Failure::Create, Reason::SystemError, errno);
      result.created = true;
    } else if (st.st_size == 0) {
      // Its creator has not sized it yet.
      if (!Resize(existing.Get(), size)) return refuse(Failure::Create, Reason::SystemError, errno);
    } else if (static_cast<uint64_t>(st.st_size) < size) {
      // Touching a page past its end would kill the process.
      return refuse(Failure::Map, Reason::SmallerInUse);
    }
    fd = std::move(existing);
  }
  uint8_t* data = MapAll(fd.Get(), size);
  if (!data) {
    const int error = errno;
    result.created = false;
    return refuse(Failure::Map, Reason::SystemError, error);
  }
  result.memory.emplace(SharedMemory(data, size, std::move(fd)));
  return result;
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
