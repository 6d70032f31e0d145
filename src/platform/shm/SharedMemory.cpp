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
bool IsPrivate(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A peer's object carries our frames: it must be its owner's (ours or root's) and closed to others' writes.
bool IsTrustedPeer(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0;
}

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

SharedMemory::Opened SharedMemory::CreateOrOpen(const std::string& posixName, size_t size) {
  Opened result;
  UniqueFd fd(::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (fd.Valid()) {
    if (!Resize(fd.Get(), size)) {
      ::shm_unlink(posixName.c_str());
      result.failure = Failure::Create;
      return result;
    }
    result.created = true;
  } else {
    if (errno != EEXIST) {
      result.failure = Failure::Create;
      return result;
    }
    UniqueFd existing(::shm_open(posixName.c_str(), O_RDWR | O_NOFOLLOW, 0));
    struct stat st {};
    if (!existing.Valid() || ::fstat(existing.Get(), &st) != 0 || !IsPrivate(st)) {
      result.failure = Failure::Create;
      return result;
    }
    if (!IsInodeMapped(st.st_dev, st.st_ino)) {
      // Left behind by processes that have ended: start from zero bytes as a new object would.
      if (!Resize(existing.Get(), 0) || !Resize(existing.Get(), size)) {
        result.failure = Failure::Create;
        return result;
      }
      result.created = true;
    } else if (st.st_size == 0) {
      // Its creator has not sized it yet.
      if (!Resize(existing.Get(), size)) {
        result.failure = Failure::Create;
        return result;
      }
    } else if (static_cast<uint64_t>(st.st_size) < size) {
      // Touching a page past its end would kill the process.
      result.failure = Failure::Map;
      return result;
    }
    uint8_t* data = MapAll(existing.Get(), size);
    if (!data) {
      result.failure = Failure::Map;
      return result;
    }
    result.memory.emplace(SharedMemory(data, size, std::move(existing)));
    return result;
  }
  uint8_t* data = MapAll(fd.Get(), size);
  if (!data) {
    result.failure = Failure::Map;
    return result;
  }
  result.memory.emplace(SharedMemory(data, size, std::move(fd)));
  return result;
}

std::optional<SharedMemory> SharedMemory::Open(const std::string& posixName, size_t size) {
  UniqueFd fd(::shm_open(posixName.c_str(), O_RDWR | O_NOFOLLOW, 0));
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

bool SharedMemory::Remove(const std::string& posixName) {
  return ::shm_unlink(posixName.c_str()) == 0;
}

bool SharedMemory::IsMapped(const std::string& posixName) {
  UniqueFd fd(::shm_open(posixName.c_str(), O_RDONLY | O_NOFOLLOW, 0));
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
