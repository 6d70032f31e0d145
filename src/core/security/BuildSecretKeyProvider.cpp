#include "core/security/BuildSecretKeyProvider.h"

#include <array>
#include <optional>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parameters/Settings.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/WholeFile.h"

namespace Quorvel::Core::Security {
namespace Crypto = Platform::Crypto;
using Parameters::Settings;

namespace {

// Holds a copy of the key text and wipes it on every path.
class WipedText {
 public:
  WipedText() = default;
  ~WipedText() { Crypto::SecureWipe(bytes_.data(), bytes_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

void TakeText(std::optional<std::string>& value, std::vector<uint8_t>& into) {
  into.assign(value->begin(), value->end());
  Crypto::SecureWipe(value->data(), value->size());
}

}  // namespace

SecretBytes BuildSecretKeyProvider::GetKey() {
  WipedText text;
  std::optional<std::string> direct = Settings::Get(kKeyVariable);
  if (direct && !direct->empty()) {
    TakeText(direct, text.Bytes());
  } else {
    std::optional<std::string> file = Settings::Get(kKeyFileVariable);
    if (!file || file->empty()) return SecretBytes();
    if (const int err = Platform::ReadWholeFile(*file, text.Bytes())) {
      throw SystemError(std::string(kKeyFileVariable) + ": cannot read " + *file + ": " +
                        Platform::ErrorText(err));
    }
    auto& bytes = text.Bytes();
    // The text is hashed without a byte-order mark; an editor may have saved the file with one.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      Crypto::SecureWipe(bytes.data(), 3);
      bytes.erase(bytes.begin(), bytes.begin() + 3);
    }
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (bytes.empty()) return SecretBytes();
  }

  std::array<uint8_t, Crypto::kSha256Bytes> digest{};
  std::string error;
  if (!Crypto::Sha256(text.Bytes(), digest, error)) throw CryptographicError(error);
  SecretBytes key(std::vector<uint8_t>(digest.begin(), digest.end()));
  Crypto::SecureWipe(digest.data(), digest.size());
  return key;
}

}  // namespace Quorvel::Core::Security
