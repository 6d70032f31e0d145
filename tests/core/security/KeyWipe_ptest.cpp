// Nothing of the model key's text is left in memory that is given back: while the key is built, every
// block released through operator delete is searched for the end of the key text. The global operator new
// and delete are replaced for that, so the test has a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/security/BuildSecretKeyProvider.h"
#include "support/ModelFiles.h"
#include "support/ScopedSettings.h"

namespace {

// Each block starts zeroed and carries its requested size in front, so that a release searches exactly
// what was written into it during its life.
constexpr size_t kHeader = alignof(std::max_align_t);

// The last bytes of the key text; nothing else in the process holds them while the key is built.
constexpr char kTail[] = "~}|";
const std::string kKeyText = std::string("a model key for the wipe check ") + kTail;

std::atomic<bool> watching{false};
std::atomic<int> blocksSearched{0};
std::atomic<int> blocksWithTheTail{0};

void* Allocate(size_t n) noexcept {
  auto* base = static_cast<unsigned char*>(std::calloc(1, kHeader + n));
  if (!base) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return base + kHeader;
}

void Release(void* p) noexcept {
  if (!p) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  if (watching.load()) {
    size_t n = 0;
    std::memcpy(&n, base, sizeof n);
    blocksSearched.fetch_add(1);
    if (::memmem(p, n, kTail, sizeof kTail - 1)) blocksWithTheTail.fetch_add(1);
  }
  std::free(base);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}

namespace {

using Quorvel::Core::Security::BuildSecretKeyProvider;
using Quorvel::Core::Security::SecretBytes;

TEST(KeyWipe, AKeyFileLeavesNoTextInReleasedMemory) {
  // With a byte-order mark the text starts 3 bytes into what was read; with a line end it stops short of
  // the end. Either way every byte that was read is wiped before its memory goes back.
  for (const std::string& file :
       {kKeyText, "\xEF\xBB\xBF" + kKeyText, "\xEF\xBB\xBF" + kKeyText + "\r\n", kKeyText + "\n"}) {
    SCOPED_TRACE(file.size());
    QuorvelTest::ScratchDir dir;
    const std::string path = (dir / "key.txt").string();
    QuorvelTest::WriteBytes(path, std::vector<uint8_t>(file.begin(), file.end()));
    QuorvelTest::ScopedSettings settings{{BuildSecretKeyProvider::kKeyVariable, std::nullopt},
                                         {BuildSecretKeyProvider::kKeyFileVariable, path}};
    const std::vector<uint8_t> expected = QuorvelTest::Sha256Of(kKeyText);

    blocksSearched = 0;
    blocksWithTheTail = 0;
    watching = true;
    std::vector<uint8_t> key;
    {
      const SecretBytes secret = BuildSecretKeyProvider::GetKey();
      key.assign(secret.Span().begin(), secret.Span().end());
    }
    watching = false;

    EXPECT_EQ(key, expected);
    // At least the buffer the file was read into went back through the search.
    EXPECT_GT(blocksSearched.load(), 0);
    EXPECT_EQ(blocksWithTheTail.load(), 0);
  }
}

}  // namespace
