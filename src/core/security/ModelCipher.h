#pragma once
// The QMDL model container: "QMDL", version byte 1, payload kind byte, 12-byte nonce, 16-byte tag, then the
// AES-256-GCM ciphertext (no associated data) to the end of the file.
#include <cstdint>
#include <span>
#include <vector>

#include "core/security/ModelPayload.h"

namespace Quorvel::Core::Security {

class ModelCipher {
 public:
  static constexpr size_t kHeaderBytes = 34;

  // True when bytes begin with "QMDL". Never fails.
  static bool IsEncrypted(std::span<const uint8_t> bytes);

  // Authenticates and deciphers a container under a 32-byte key; reports the payload kind byte unchecked.
  // Argument error for a key of another length (before the blob is looked at), cryptographic error for a
  // blob that is not a container or has another version, authentication error when the tag does not
  // verify (no plaintext is returned then).
  static std::vector<uint8_t> Decrypt(std::span<const uint8_t> blob, std::span<const uint8_t> key32,
                                      ModelPayload& payload);
};

}  // namespace Quorvel::Core::Security
