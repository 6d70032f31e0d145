/*
 * Checks the model container cipher and the loader built on it. ModelCipher recognises a blob by
 * its four-byte magic, refuses a wrong key length, a short header and other versions, and fails
 * authentication on any changed bit. EncryptedModelLoader reads only regular files, passes plain
 * files through unchanged and accepts only containers of File kind. BuildSecretKeyProvider turns
 * the key text, or the key file when no text is set, into its SHA-256 digest. Containers are built
 * with MakeContainer and TestModelKey over Payload bytes, so every case can be repeated, and
 * errors are compared by their exact message through MessageOf.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/security/BuildSecretKeyProvider.h"
#include "core/security/EncryptedModelLoader.h"
#include "core/security/ModelCipher.h"
#include "support/Expect.h"
#include "support/FifoUnblocker.h"
#include "support/ModelFiles.h"
#include "support/ScopedSettings.h"

namespace {

using namespace Quorvel::Core;
using namespace Quorvel::Core::Security;
using namespace QuorvelTest;

// The text every authentication failure must carry, whether a byte of the container changed or the
// key differs by one bit.
const char* const kTagMessage = "The computed authentication tag did not match the input authentication tag.";

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Bytes differ from one position to the next: p[0] is 11, p[1] is 48, and p[7] is 270 mod 256,
// that is 14. A round trip that shifts or drops bytes therefore shows.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
  return p;
}

TEST(ModelCipher, RecognisesOnlyTheMagicOnMoreThanThreeBytes) {
  struct Case {
    std::string bytes;
    bool encrypted;
  } cases[] = {{"", false},     {"Q", false},        {"QMD", false},      {"QMDL", true},
               {"QMDLx", true}, {"qmdl....", false}, {"QMDX....", false}, {"\x08\x07ONNX", false}};
  // The magic is case-sensitive and needs all four bytes: "QMD" alone is false, "QMDL" with
  // nothing after it is true, and a start with ONNX in it is false.
  for (const auto& c : cases) EXPECT_EQ(ModelCipher::IsEncrypted(Bytes(c.bytes)), c.encrypted) << c.bytes;
}

TEST(ModelCipher, RoundTripReportsPayloadKind) {
  const auto key = TestModelKey();
  const auto plain = Payload(1000);
  // Set to Archive first, so the check below proves that Decrypt overwrote it with File.
  ModelPayload kind = ModelPayload::Archive;
  EXPECT_EQ(ModelCipher::Decrypt(MakeContainer(plain, key), key, kind), plain);
  EXPECT_EQ(kind, ModelPayload::File);

  // The kind byte is reported unchecked, even when it names no member.
  EXPECT_EQ(ModelCipher::Decrypt(MakeContainer(plain, key, 1, 7), key, kind), plain);
  EXPECT_EQ(static_cast<int>(kind), 7);
}

TEST(ModelCipher, EmptyPayloadGivesEmptyPlaintext) {
  const auto key = TestModelKey();
  const auto blob = MakeContainer({}, key);
  // With no payload, the container is its fixed part alone, 34 bytes. The next test shows that 33
  // or fewer bytes after the magic are refused as no container.
  ASSERT_EQ(blob.size(), 34u);
  ModelPayload kind = ModelPayload::Archive;
  EXPECT_TRUE(ModelCipher::Decrypt(blob, key, kind).empty());
  EXPECT_EQ(kind, ModelPayload::File);
}

TEST(ModelCipher, KeyLengthIsCheckedBeforeTheBlob) {
  ModelPayload kind{};
  const auto container = MakeContainer(Payload(10), TestModelKey());
  // Too short and too long both fail. For each length, every blob, even an empty one or a valid
  // container, yields the key error, so the key is checked before anything is read from the blob.
  for (size_t keyLength : {0u, 31u, 33u}) {
    const std::vector<uint8_t> key(keyLength, 1);
    for (const auto& blob : {Bytes("not a container at all"), Bytes(""), Bytes("QMDL"), container}) {
      EXPECT_EQ(MessageOf<ArgumentError>([&] { ModelCipher::Decrypt(blob, key, kind); }),
                "key must be 32 bytes");
    }
  }
}

TEST(ModelCipher, RejectsBlobsThatAreNotContainers) {
  const auto key = TestModelKey();
  ModelPayload kind{};
  std::vector<std::vector<uint8_t>> blobs = {Bytes(""), Bytes("QMD"),
                                             Bytes("ONNX and more than 34 bytes of anything")};
  // "QMDL" with 4 to 33 bytes in all is too short for the header.
  for (size_t n = 4; n <= 33; ++n) {
    auto b = Bytes("QMDL");
    // Padding with byte 1 after the magic lets each blob pass IsEncrypted, yet it stays below the
    // 34 bytes an empty container needs.
    b.resize(n, 1);
    blobs.push_back(b);
  }
  for (const auto& blob : blobs) {
    const std::string message = MessageOf<CryptographicError>([&] { ModelCipher::Decrypt(blob, key, kind); });
    EXPECT_EQ(message, "not a QMDL blob") << blob.size();
  }
}

TEST(ModelCipher, RejectsOtherVersions) {
  const auto key = TestModelKey();
  ModelPayload kind{};
  // 0, 2 and 255 surround 1, the version MakeContainer is given elsewhere.
  for (int version : {0, 2, 255}) {
    const auto blob = MakeContainer(Payload(8), key, static_cast<uint8_t>(version));
    EXPECT_EQ(MessageOf<CryptographicError>([&] { ModelCipher::Decrypt(blob, key, kind); }),
              "unsupported QMDL version " + std::to_string(version));
  }
}

TEST(ModelCipher, AnyFlippedBitOfNonceTagOrCiphertextFailsAuthentication) {
  const auto key = TestModelKey();
  const auto blob = MakeContainer(Payload(20), key);
  ModelPayload kind{};
  // Starts past the first six bytes, which hold the magic, version and kind. The kind byte is not
  // authenticated, as the loader test shows, so it is left out.
  for (size_t at = 6; at < blob.size(); ++at) {
    // These flip the lowest and the highest bit of each byte. With a 20-byte payload the blob is
    // 54 bytes, which gives 2 × 48 = 96 altered copies.
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      auto altered = blob;
      altered[at] ^= bit;
      const std::string message =
          MessageOf<AuthenticationError>([&] { ModelCipher::Decrypt(altered, key, kind); });
      EXPECT_EQ(message, kTagMessage) << "byte " << at;
    }
  }
  auto wrongKey = key;
  // One changed key bit must fail the same way, and with the same message, as changed data.
  wrongKey[31] ^= 1;
  EXPECT_EQ(MessageOf<AuthenticationError>([&] { ModelCipher::Decrypt(blob, wrongKey, kind); }), kTagMessage);
}

// Each test writes into its own ScratchDir and changes key settings through settings_. Write
// returns the full path, so error messages can be compared against it.
class ModelLoaderTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ScopedSettings settings_;
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
};

TEST_F(ModelLoaderTest, PlainFilesPassUnchangedWithAnyKey) {
  // Files shorter than four bytes, or with another magic, pass as plain, even those that start
  // like the magic.
  const std::vector<std::vector<uint8_t>> files = {
      Bytes(""), Bytes("Q"), Bytes("QM"), Bytes("QMD"), Bytes("QMDX plus a model"), Payload(5000)};
  for (const auto& bytes : files) {
    const std::string path = Write("plain.onnx", bytes);
    // An empty key and a 31-byte key, both refused by Decrypt, make no difference: the key only
    // matters for a container.
    EXPECT_EQ(EncryptedModelLoader::LoadBytes(path, {}), bytes);
    EXPECT_EQ(EncryptedModelLoader::LoadBytes(path, std::vector<uint8_t>(31, 0)), bytes);
  }
}

TEST_F(ModelLoaderTest, ContainerIsDeciphered) {
  const auto plain = Payload(4096);
  const std::string path = Write("model.onnx", MakeContainer(plain, TestModelKey()));
  EXPECT_EQ(EncryptedModelLoader::LoadBytes(path, TestModelKey()), plain);
}

TEST_F(ModelLoaderTest, OnlyFilePayloadsAreAccepted) {
  struct Case {
    uint8_t kind;
    const char* name;
  } cases[] = {{1, "Archive"}, {7, "7"}, {255, "255"}};
  // Known kinds are named and unknown ones given as their number: 1 reads "Archive", while 7 and
  // 255 read as digits. The message starts with the path.
  for (const auto& c : cases) {
    const std::string path = Write("model.onnx", MakeContainer(Payload(16), TestModelKey(), 1, c.kind));
    EXPECT_EQ(MessageOf<InvalidDataError>([&] { EncryptedModelLoader::LoadBytes(path, TestModelKey()); }),
              path + ": expected File payload, got " + c.name);
  }
  // The kind byte is not authenticated: flipping it shows only in this check.
  auto blob = MakeContainer(Payload(16), TestModelKey());
  // A default container's kind is File. One flipped low bit turns it into Archive, which is 1, so
  // File is 0. Decryption still succeeds, and only the kind check fails.
  blob[5] ^= 1;
  const std::string path = Write("flipped.onnx", blob);
  EXPECT_EQ(MessageOf<InvalidDataError>([&] { EncryptedModelLoader::LoadBytes(path, TestModelKey()); }),
            path + ": expected File payload, got Archive");
}

TEST_F(ModelLoaderTest, MissingFileFailsWithTheSystemText) {
  const std::string path = (dir_ / "absent.onnx").string();
  const std::string message = MessageOf<SystemError>([&] { EncryptedModelLoader::LoadBytes(path, {}); });
  // Only the path and the system's own text are required, so the test holds whatever else the
  // message wraps around them.
  EXPECT_NE(message.find(path), std::string::npos);
  EXPECT_NE(message.find("No such file"), std::string::npos);
}

TEST_F(ModelLoaderTest, ContainerWithoutConfiguredKeyFailsWithKeyLength) {
  // With both key settings cleared, GetKey returns an empty key instead of throwing. The loader
  // then fails on the key length, the same check Decrypt makes.
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, std::nullopt);
  settings_.Set(BuildSecretKeyProvider::kKeyFileVariable, std::nullopt);
  const std::string path = Write("model.onnx", MakeContainer(Payload(16), TestModelKey()));
  const SecretBytes key = BuildSecretKeyProvider::GetKey();
  EXPECT_TRUE(key.empty());
  EXPECT_EQ(MessageOf<ArgumentError>([&] { EncryptedModelLoader::LoadBytes(path, key.Span()); }),
            "key must be 32 bytes");
}

TEST_F(ModelLoaderTest, GetKeyIsTheSha256OfTheKeyText) {
  // SHA-256("abc"), the standard test vector.
  const std::vector<uint8_t> abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                    0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                    0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, "abc");
  const SecretBytes first = BuildSecretKeyProvider::GetKey();
  // Called twice to show that the result is stable and that each call returns a buffer of its own,
  // compared by data() below.
  const SecretBytes second = BuildSecretKeyProvider::GetKey();
  EXPECT_EQ(std::vector<uint8_t>(first.Span().begin(), first.Span().end()), abc);
  EXPECT_TRUE(
      std::equal(first.Span().begin(), first.Span().end(), second.Span().begin(), second.Span().end()));
  EXPECT_NE(first.data(), second.data());
}

TEST_F(ModelLoaderTest, GetKeyReadsTheKeyFileWhenNoTextIsSet) {
  const auto expected = TestModelKey();
  auto asVector = [](const SecretBytes& k) { return std::vector<uint8_t>(k.Span().begin(), k.Span().end()); };
  for (const std::string ending : {"", "\n", "\r\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n"}) {
    // A byte-order mark ending the loop's text goes in front: an editor may save the file with one.
    const bool bom = ending.rfind("\xEF\xBB\xBF", 0) == 0;
    // For the last ending this gives the mark, the key text, then CR LF. All five files must hash
    // to TestModelKey, so the mark and a line end are dropped before hashing.
    const std::string text =
        bom ? "\xEF\xBB\xBF" + std::string(kTestModelKeyText) + ending.substr(3) : kTestModelKeyText + ending;
    const std::string path = Write("key.txt", Bytes(text));
    settings_.Set(BuildSecretKeyProvider::kKeyVariable, std::nullopt);
    settings_.Set(BuildSecretKeyProvider::kKeyFileVariable, path);
    EXPECT_EQ(asVector(BuildSecretKeyProvider::GetKey()), expected);
    // The text itself, when set, wins over the file.
    settings_.Set(BuildSecretKeyProvider::kKeyVariable, "abc");
    EXPECT_EQ(asVector(BuildSecretKeyProvider::GetKey()), Sha256Of("abc"));
  }
}

TEST_F(ModelLoaderTest, UnreadableKeyFileFailsWithoutShowingAnyKey) {
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, std::nullopt);
  settings_.Set(BuildSecretKeyProvider::kKeyFileVariable, (dir_ / "absent-key").string());
  const std::string message = MessageOf<SystemError>([] { BuildSecretKeyProvider::GetKey(); });
  // The message names the setting and the file it points to, so a user can tell which one is
  // wrong.
  EXPECT_NE(message.find("QUORVEL_MODEL_KEY_FILE"), std::string::npos);
  EXPECT_NE(message.find("absent-key"), std::string::npos);
}

// A FIFO would block the open forever and a device never ends: only regular files are read.
TEST_F(ModelLoaderTest, OnlyRegularFilesAreRead) {
  const std::string fifo = (dir_ / "fifo.onnx").string();
  // An open for reading on this FIFO would wait for a writer, which is what the test guards
  // against.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = (dir_ / "device.onnx").string();
  // A symbolic link to a character device. The expected message names the link's own path.
  std::filesystem::create_symlink("/dev/null", device);
  for (const std::string& path : {fifo, device}) {
    // Made for each path, the device link included, so every pass has a writer ready on the FIFO.
    // Finish returning true is taken to mean the open blocked.
    QuorvelTest::FifoUnblocker unblock(fifo, O_WRONLY);
    EXPECT_EQ(MessageOf<SystemError>([&] { EncryptedModelLoader::LoadBytes(path, {}); }),
              path + ": not a regular file");
    EXPECT_FALSE(unblock.Finish()) << "the open blocked";
  }
  settings_.Set(BuildSecretKeyProvider::kKeyVariable, std::nullopt);
  // The key file goes through the same regular-file check as a model.
  settings_.Set(BuildSecretKeyProvider::kKeyFileVariable, fifo);
  QuorvelTest::FifoUnblocker unblock(fifo, O_WRONLY);
  const std::string message = MessageOf<SystemError>([] { BuildSecretKeyProvider::GetKey(); });
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
  EXPECT_FALSE(unblock.Finish()) << "the open blocked";
}

TEST_F(ModelLoaderTest, TheKeyIsBuiltOnlyForAContainer) {
  const auto plain = Payload(64);
  const std::string plainPath = Write("plain.onnx", plain);
  const std::string containerPath = Write("model.onnx", MakeContainer(plain, TestModelKey()));
  int built = 0;
  // Counts how often the loader asks for a key, so the test can tell whether one was built.
  auto makeKey = [&] {
    ++built;
    return SecretBytes(TestModelKey());
  };
  EXPECT_EQ(EncryptedModelLoader::LoadBytesWithKeySource(plainPath, makeKey), plain);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(EncryptedModelLoader::LoadBytesWithKeySource(containerPath, makeKey), plain);
  EXPECT_EQ(built, 1);
  // A key that cannot be built stops only containers.
  auto unbuildable = []() -> SecretBytes { throw SystemError("no key"); };
  EXPECT_EQ(EncryptedModelLoader::LoadBytesWithKeySource(plainPath, unbuildable), plain);
  EXPECT_THROW(EncryptedModelLoader::LoadBytesWithKeySource(containerPath, unbuildable), SystemError);
}

}  // namespace
