/*
 * Wraps OpenSSL's EVP interface for AES-256-GCM decryption and SHA-256 hashing. Each library
 * context sits in a unique_ptr whose deleter frees it on every return path. Failures become text
 * through LibraryError, which also empties the error queue so a later call does not report a stale
 * entry. Decryption sets up the cipher, feeds the ciphertext in int-sized pieces, and sets the
 * expected tag before the final call, because the tag is compared only in that final step.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace Quorvel::Platform::Crypto {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The library's newest queued error as text (the queue is emptied).
std::string LibraryError(const char* what) {
  std::string text = what;
  // ERR_get_error removes one code from the queue and returns it. A result of 0 means the queue
  // was empty, and then only `what` is returned.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    // The _n form truncates to the buffer's 256 bytes and always ends the text, so a long library
    // message cannot overrun it.
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  // Drops whatever codes remain after the one taken above, so they cannot surface in an unrelated
  // later failure.
  ERR_clear_error();
  return text;
}

}  // namespace

GcmOutcome Aes256GcmDecrypt(std::span<const uint8_t, kAesKeyBytes> key,
                            std::span<const uint8_t, kGcmNonceBytes> nonce,
                            std::span<const uint8_t, kGcmTagBytes> tag, std::span<const uint8_t> ciphertext,
                            std::span<uint8_t> plaintext, std::string& error) {
  // Every failure path goes through here, so a partly deciphered plaintext is always wiped. A
  // TagMismatch leaves error empty, while a Failure gets the library's text.
  auto fail = [&](GcmOutcome outcome, const char* what) {
    SecureWipe(plaintext.data(), plaintext.size());
    error = outcome == GcmOutcome::Failure ? LibraryError(what) : std::string();
    ERR_clear_error();
    return outcome;
  };
  // Checked before any context exists: each ciphertext byte yields exactly one plaintext byte, so
  // any other size is a caller error.
  if (plaintext.size() != ciphertext.size()) {
    error = "plaintext and ciphertext lengths differ";
    SecureWipe(plaintext.data(), plaintext.size());
    return GcmOutcome::Failure;
  }
  // The context holds the expanded key; freeing it wipes that copy.
  UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(GcmOutcome::Failure, "EVP_CIPHER_CTX_new");
  // The order matters: choose the cipher, then set the 12-byte nonce length, and only then give
  // the key and nonce, which are read with that length.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) !=
          1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail(GcmOutcome::Failure, "AES-256-GCM set-up");
  }
  // Update takes an int length: feed long inputs in pieces.
  size_t done = 0;
  while (done < ciphertext.size()) {
    // Example: a 3 GiB ciphertext (3221225472 bytes) goes in three pieces of 1073741823 bytes and
    // a last piece of 3 bytes.
    const size_t piece = std::min<size_t>(ciphertext.size() - done, INT_MAX / 2);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), plaintext.data() + done, &written, ciphertext.data() + done,
                          static_cast<int>(piece)) != 1 ||
        written != static_cast<int>(piece)) {
      return fail(GcmOutcome::Failure, "AES-256-GCM decrypt");
    }
    done += piece;
  }
  // The library takes the expected tag through a non-const pointer but only reads it.
  uint8_t expected[kGcmTagBytes];
  std::copy(tag.begin(), tag.end(), expected);
  // The tag has to be set before DecryptFinal_ex, which is where it is checked.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), expected) != 1) {
    return fail(GcmOutcome::Failure, "AES-256-GCM tag");
  }
  // GCM's final step writes no bytes here, but the call still needs an output buffer.
  uint8_t tail[16];
  int tailLength = 0;
  // The only failure of the final step is treated as authentication failing, so fail clears error
  // and wipes the plaintext.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &tailLength) != 1) return fail(GcmOutcome::TagMismatch, "");
  error.clear();
  return GcmOutcome::Ok;
}

// Hashes in one pass. The length check makes sure all 32 digest bytes were written before true is
// returned.
bool Sha256(std::span<const uint8_t> data, std::array<uint8_t, kSha256Bytes>& digest, std::string& error) {
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != kSha256Bytes) {
    error = LibraryError("SHA-256");
    return false;
  }
  error.clear();
  return true;
}

// A null pointer or zero length does nothing.
void SecureWipe(void* data, size_t length) {
  if (data && length) OPENSSL_cleanse(data, length);
}

}  // namespace Quorvel::Platform::Crypto
