#include "core/security/BuildSecretKeyProvider.h"

#include <array>
#include <optional>
#include <span>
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
  // The key text within what was read; the bytes themselves are never moved or shortened, so the wipe
  // reaches every one of them.
  std::span<const uint8_t> keyText;
  std::optional<std::string> direct = Settings::Get(kKeyVariable);
  if (direct && !direct->empty()) {
    TakeText(direct, text.Bytes());
    keyText = text.Bytes();
  } else {
    std::optional<std::string> file = Settings::Get(kKeyFileVariable);
    if (!file || file->empty()) return SecretBytes();
    if (const int err = Platform::ReadWholeFile(*file, text.Bytes())) {
      throw SystemError(std::string(kKeyFileVariable) + ": cannot read " + *file + ": " +
                        Platform::ErrorText(err));
    }
    keyText = text.Bytes();
    // The text is hashed without a byte-order mark; an editor may have saved the file with one.
    if (keyText.size() >= 3 && keyText[0] == 0xEF && keyText[1] == 0xBB && keyText[2] == 0xBF) {
      keyText = keyText.subspan(3);
    }
    if (!keyText.empty() && keyText.back() == '\n') keyText = keyText.first(keyText.size() - 1);
    if (!keyText.empty() && keyText.back() == '\r') keyText = keyText.first(keyText.size() - 1);
    if (keyText.empty()) return SecretBytes();
  }

  std::array<uint8_t, Crypto::kSha256Bytes> digest{};
  std::string error;
  if (!Crypto::Sha256(keyText, digest, error)) throw CryptographicError(error);
  SecretBytes key(std::vector<uint8_t>(digest.begin(), digest.end()));
  Crypto::SecureWipe(digest.data(), digest.size());
  return key;
}

}  // namespace Quorvel::Core::Security
