#pragma once
// AES-256-GCM deciphering, SHA-256 and secure wiping over the system's cryptography library. Nothing here
// throws; failures come back as results with the library's own text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Quorvel::Platform::Crypto {

constexpr size_t kAesKeyBytes = 32;
constexpr size_t kGcmNonceBytes = 12;
constexpr size_t kGcmTagBytes = 16;
constexpr size_t kSha256Bytes = 32;

enum class GcmOutcome {
  Ok,
  TagMismatch,  // wrong key, or altered nonce, tag or ciphertext
  Failure,      // the library itself failed (error holds its text)
};

// Deciphers ciphertext into plaintext (same length) with no associated data. On any outcome other than
// Ok the plaintext has been wiped.
GcmOutcome Aes256GcmDecrypt(std::span<const uint8_t, kAesKeyBytes> key,
                            std::span<const uint8_t, kGcmNonceBytes> nonce,
                            std::span<const uint8_t, kGcmTagBytes> tag, std::span<const uint8_t> ciphertext,
                            std::span<uint8_t> plaintext, std::string& error);

// SHA-256 of data into digest. False (error set) only when the library fails.
bool Sha256(std::span<const uint8_t> data, std::array<uint8_t, kSha256Bytes>& digest, std::string& error);

// Overwrites memory in a way the compiler does not remove.
void SecureWipe(void* data, size_t length);

}  // namespace Quorvel::Platform::Crypto
