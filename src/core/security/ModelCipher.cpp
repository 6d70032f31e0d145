/*
 * Recognises and opens QMDL containers. IsEncrypted checks only the four magic bytes. Decrypt
 * checks the key length, the header size and the version, then passes fixed-size views of the
 * nonce, the tag and the ciphertext to the platform's AES-256-GCM. The static_assert ties the
 * header offsets together, so changing the nonce or tag length without changing kHeaderBytes fails
 * to compile.
 */
#include "core/security/ModelCipher.h"

#include <string>

#include "core/errors/Exceptions.h"
#include "platform/crypto/Crypto.h"

namespace Quorvel::Core::Security {
namespace Crypto = Platform::Crypto;

namespace {
constexpr size_t kVersionAt = 4;
constexpr size_t kKindAt = 5;
constexpr size_t kNonceAt = 6;
// With a 12-byte nonce starting at 6 the tag starts at 18, and 18 plus the 16-byte tag gives the
// 34 header bytes.
constexpr size_t kTagAt = kNonceAt + Crypto::kGcmNonceBytes;
static_assert(kTagAt + Crypto::kGcmTagBytes == ModelCipher::kHeaderBytes);
}  // namespace

bool ModelCipher::IsEncrypted(std::span<const uint8_t> bytes) {
  // Four bytes are enough to count as a container; Decrypt separately rejects anything shorter
  // than the header.
  return bytes.size() > 3 && bytes[0] == 'Q' && bytes[1] == 'M' && bytes[2] == 'D' && bytes[3] == 'L';
}

std::vector<uint8_t> ModelCipher::Decrypt(std::span<const uint8_t> blob, std::span<const uint8_t> key32,
                                          ModelPayload& payload) {
  if (key32.size() != Crypto::kAesKeyBytes) throw ArgumentError("key must be 32 bytes");
  if (!IsEncrypted(blob) || blob.size() < kHeaderBytes) throw CryptographicError("not a QMDL blob");
  if (blob[kVersionAt] != 1) {
    throw CryptographicError("unsupported QMDL version " + std::to_string(blob[kVersionAt]));
  }
  // Stored without a range check; the caller decides what an unknown kind means.
  payload = static_cast<ModelPayload>(blob[kKindAt]);

  // GCM ciphertext and plaintext have the same length, so a blob of exactly 34 bytes deciphers to
  // an empty vector.
  std::vector<uint8_t> plaintext(blob.size() - kHeaderBytes);
  std::string error;
  const auto outcome = Crypto::Aes256GcmDecrypt(
      key32.first<Crypto::kAesKeyBytes>(), blob.subspan<kNonceAt, Crypto::kGcmNonceBytes>(),
      blob.subspan<kTagAt, Crypto::kGcmTagBytes>(), blob.subspan(kHeaderBytes), plaintext, error);
  switch (outcome) {
    case Crypto::GcmOutcome::Ok:
      return plaintext;
    case Crypto::GcmOutcome::TagMismatch:
      throw AuthenticationError(
          "The computed authentication tag did not match the input authentication tag.");
    case Crypto::GcmOutcome::Failure:
      break;
  }
  // A Failure outcome carries the platform's own message in error.
  throw CryptographicError(error);
}

}  // namespace Quorvel::Core::Security
