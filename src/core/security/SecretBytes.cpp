/*
 * Move assignment wipes the target's old key before taking over the other object's storage, and
 * leaves the moved-from object empty.
 */
#include "core/security/SecretBytes.h"

#include "platform/crypto/Crypto.h"

namespace Quorvel::Core::Security {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::Wipe() noexcept {
  Platform::Crypto::SecureWipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace Quorvel::Core::Security
