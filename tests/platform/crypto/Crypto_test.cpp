#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "support/ModelFiles.h"

namespace {

namespace Crypto = Quorvel::Platform::Crypto;
using namespace QuorvelTest;

// A container's parts, deciphered straight into a caller's buffer.
Crypto::GcmOutcome Decipher(const std::vector<uint8_t>& container, const std::vector<uint8_t>& key,
                            std::vector<uint8_t>& plaintext) {
  const std::span<const uint8_t> blob(container);
  std::string error;
  return Crypto::Aes256GcmDecrypt(std::span<const uint8_t>(key).first<32>(), blob.subspan<6, 12>(),
                                  blob.subspan<18, 16>(), blob.subspan(34), plaintext, error);
}

// Whatever was deciphered before the tag failed to verify must not stay behind in the caller's buffer.
TEST(Crypto, FailedTagLeavesNoPlaintextBehind) {
  std::vector<uint8_t> model(4096);
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<uint8_t>(i * 13 + 1);
  auto container = MakeContainer(model, TestModelKey());

  std::vector<uint8_t> plaintext(model.size(), 0xEE);
  ASSERT_EQ(Decipher(container, TestModelKey(), plaintext), Crypto::GcmOutcome::Ok);
  EXPECT_EQ(plaintext, model);

  container[20] ^= 1;  // inside the tag: the ciphertext itself still deciphers to the model
  plaintext.assign(model.size(), 0xEE);
  ASSERT_EQ(Decipher(container, TestModelKey(), plaintext), Crypto::GcmOutcome::TagMismatch);
  EXPECT_TRUE(std::all_of(plaintext.begin(), plaintext.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
