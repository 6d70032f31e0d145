/*
 * Move-only owners of a device descriptor and of one mmap region, each releasing its handle in
 * Reset and in its destructor. A moved-from owner is left empty (-1, or MAP_FAILED with length 0),
 * so only the destination releases the handle.
 */
#pragma once
// Owners of the two handle kinds the Video4Linux2 layer holds: device descriptors and buffer mappings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace Quorvel::Platform::Camera {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void Reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// MAP_FAILED, not nullptr, is the empty marker, matching the value mmap returns on failure.
class UniqueMapping {
 public:
  UniqueMapping() = default;
  UniqueMapping(void* address, size_t length) noexcept : address_(address), length_(length) {}
  UniqueMapping(UniqueMapping&& other) noexcept
      : address_(std::exchange(other.address_, MAP_FAILED)), length_(std::exchange(other.length_, 0)) {}
  // Self-move is skipped because Reset would unmap the region that is about to be taken over.
  UniqueMapping& operator=(UniqueMapping&& other) noexcept {
    if (this != &other) {
      Reset();
      address_ = std::exchange(other.address_, MAP_FAILED);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  UniqueMapping(const UniqueMapping&) = delete;
  UniqueMapping& operator=(const UniqueMapping&) = delete;
  ~UniqueMapping() { Reset(); }

  const unsigned char* Data() const noexcept { return static_cast<const unsigned char*>(address_); }
  size_t Length() const noexcept { return length_; }
  explicit operator bool() const noexcept { return address_ != MAP_FAILED; }
  void Reset() noexcept {
    // munmap needs the mapped length, which is why the length is kept with the address.
    if (address_ != MAP_FAILED) ::munmap(address_, length_);
    address_ = MAP_FAILED;
    length_ = 0;
  }

 private:
  void* address_ = MAP_FAILED;
  size_t length_ = 0;
};

}  // namespace Quorvel::Platform::Camera
