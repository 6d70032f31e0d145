#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/security/SecretBytes.h"

namespace Quorvel::Core::Security {

// Reads one model file whatever its form: a plain file passes unchanged (the key is not looked at), a QMDL
// container is deciphered in memory and must carry a File payload.
class EncryptedModelLoader {
 public:
  static std::vector<uint8_t> LoadBytes(const std::string& path, std::span<const uint8_t> key);

  // The same, with the key built by `makeKey` only when the file is a container: a plain file loads even
  // when no key can be built.
  static std::vector<uint8_t> LoadBytesWithKeySource(const std::string& path,
                                                     const std::function<SecretBytes()>& makeKey);
};

}  // namespace Quorvel::Core::Security
