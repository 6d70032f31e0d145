#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quorvel::Core::Security {

// Reads one model file whatever its form: a plain file passes unchanged (the key is not looked at), a QMDL
// container is deciphered in memory and must carry a File payload.
class EncryptedModelLoader {
 public:
  static std::vector<uint8_t> LoadBytes(const std::string& path, std::span<const uint8_t> key);
};

}  // namespace Quorvel::Core::Security
