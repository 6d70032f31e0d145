#include "core/security/EncryptedModelLoader.h"

#include "core/errors/Exceptions.h"
#include "core/security/ModelCipher.h"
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
  return std::to_string(static_cast<unsigned>(kind));
}

}  // namespace

std::vector<uint8_t> EncryptedModelLoader::LoadBytes(const std::string& path, std::span<const uint8_t> key) {
  std::vector<uint8_t> bytes;
  if (const int err = Platform::ReadWholeFile(path, bytes)) {
    throw SystemError(path + ": " + Platform::ErrorText(err));
  }
  if (!ModelCipher::IsEncrypted(bytes)) return bytes;

  ModelPayload kind = ModelPayload::File;
  std::vector<uint8_t> plain = ModelCipher::Decrypt(bytes, key, kind);
  if (kind != ModelPayload::File) {
    throw InvalidDataError(path + ": expected File payload, got " + PayloadName(kind));
  }
  return plain;
}

}  // namespace Quorvel::Core::Security
