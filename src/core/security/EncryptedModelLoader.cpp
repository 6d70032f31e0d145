/*
 * Loads a model file's bytes, passing plain files through unchanged and deciphering QMDL
 * containers. Both entry points read the whole file with ReadModelFile and test its magic with
 * ModelCipher::IsEncrypted. Only a container reaches Decipher, which accepts nothing but a File
 * payload. LoadBytesWithKeySource builds the key only after that test, so a plain file never
 * causes a key to be built.
 */
#include "core/security/EncryptedModelLoader.h"

#include "core/errors/Exceptions.h"
#include "core/security/ModelCipher.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/WholeFile.h"

namespace Quorvel::Core::Security {
namespace {

std::string PayloadName(ModelPayload kind) {
  switch (kind) {
    case ModelPayload::File:
      return "File";
    case ModelPayload::Archive:
      return "Archive";
  }
  // Reached for a kind byte that names no enumerator, so a byte of 7 is reported as "7"; the cast
  // to unsigned prints the byte as a number rather than as a character.
  return std::to_string(static_cast<unsigned>(kind));
}

std::vector<uint8_t> ReadModelFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (const int err = Platform::ReadWholeFile(path, bytes)) {
    throw SystemError(path + ": " + Platform::ErrorText(err));
  }
  return bytes;
}

std::vector<uint8_t> Decipher(const std::string& path, std::span<const uint8_t> bytes,
                              std::span<const uint8_t> key) {
  ModelPayload kind = ModelPayload::File;
  std::vector<uint8_t> plain = ModelCipher::Decrypt(bytes, key, kind);
  if (kind != ModelPayload::File) {
    // Deciphered bytes never linger in freed memory.
    Platform::Crypto::SecureWipe(plain.data(), plain.size());
    throw InvalidDataError(path + ": expected File payload, got " + PayloadName(kind));
  }
  return plain;
}

}  // namespace

std::vector<uint8_t> EncryptedModelLoader::LoadBytes(const std::string& path, std::span<const uint8_t> key) {
  std::vector<uint8_t> bytes = ReadModelFile(path);
  if (!ModelCipher::IsEncrypted(bytes)) return bytes;
  return Decipher(path, bytes, key);
}

std::vector<uint8_t> EncryptedModelLoader::LoadBytesWithKeySource(
    const std::string& path, const std::function<SecretBytes()>& makeKey) {
  std::vector<uint8_t> bytes = ReadModelFile(path);
  if (!ModelCipher::IsEncrypted(bytes)) return bytes;
  // The key lives only in this scope; the SecretBytes destructor wipes it whether Decipher returns
  // or throws.
  const SecretBytes key = makeKey();
  return Decipher(path, bytes, key.Span());
}

}  // namespace Quorvel::Core::Security
