/*
 * Owns key bytes in a move-only vector. The destructor and move assignment wipe the held bytes,
 * and every move clears its source. Only the current owner therefore ever wipes a given buffer.
 */
#pragma once
// Key material that is wiped when its owner lets go of it.
#include <cstdint>
#include <span>
#include <vector>

namespace Quorvel::Core::Security {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes() { Wipe(); }
  // Clearing the source leaves it empty, so its later destructor wipe touches no bytes.
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // The span is valid only while this object lives and is not assigned to.
  std::span<const uint8_t> Span() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void Wipe() noexcept;
  std::vector<uint8_t> bytes_;
};

}  // namespace Quorvel::Core::Security
