#pragma once
// Test helpers for model files: a scratch folder, the generated test models, and QMDL containers made here
// with OpenSSL under a test-only key text.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace QuorvelTest {

// 48 ASCII characters, as an installation's key text; used by tests only.
inline constexpr const char* kTestModelKeyText = "quorvel-test-key-0123456789abcdefghijklmnopqrstu";

// Defined in ModelFiles.cpp, the one file of these that holds the build folder's path: a checkout in another
// folder then recompiles only that file and takes the files that include this header from the compiler cache.
std::filesystem::path TestModel(const std::string& name);

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A fresh folder removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> Sha256Of(const std::string& text) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

inline std::vector<uint8_t> TestModelKey() {
  return Sha256Of(kTestModelKeyText);
}

// "QMDL", version, kind, nonce, tag, AES-256-GCM ciphertext of plaintext under key (no associated data).
inline std::vector<uint8_t> MakeContainer(const std::vector<uint8_t>& plaintext,
                                          const std::vector<uint8_t>& key, uint8_t version = 1,
                                          uint8_t kind = 0) {
  if (key.size() != 32) throw std::invalid_argument("container key must be 32 bytes");
  std::vector<uint8_t> out = {'Q', 'M', 'D', 'L', version, kind};
  uint8_t nonce[12];
  if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("RAND_bytes");
  out.insert(out.end(), nonce, nonce + 12);
  const size_t tagAt = out.size();
  out.resize(out.size() + 16 + plaintext.size());
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int n = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1;
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), out.data() + tagAt + 16, &n, plaintext.data(),
                           static_cast<int>(plaintext.size())) == 1;
  }
  uint8_t tail[16];
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), tail, &n) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + tagAt) == 1;
  if (!ok) throw std::runtime_error("AES-256-GCM encryption failed");
  return out;
}

}  // namespace QuorvelTest
