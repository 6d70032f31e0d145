// The built library through dlopen, without models: version text, status precedence, garbage handles,
// the initialisation error file and the hidden symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/LoadedCApi.h"

using QuorvelTest::LoadedCApi;
using QuorvelTest::ReadFile;
using QuorvelTest::TempDir;

namespace {

// Built on first use and never deleted, so its destructor never runs and every test in the process
// shares the one loaded library.
LoadedCApi& Lib() {
  static LoadedCApi* lib = new LoadedCApi;
  return *lib;
}

// memset clears every field, padding included, before the three sliders are set, so no field is
// left indeterminate when the struct crosses into the library.
QuorvelParams Params() {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Enabled = 1;
  p.Relight = p.Warmth = 0.5;
  return p;
}

// Each test gets a fresh folder and TMPDIR points at it, so the library's error files land there
// and the emptiness checks see only what that test caused.
class CApiLibrary : public ::testing::Test {
 protected:
  TempDir tmp;
  QuorvelTest::ScopedTmpDir tmpdir{tmp.Path()};
};

}  // namespace

TEST_F(CApiLibrary, VersionIsOneStaticText) {
  const char* a = Lib().version();
  const char* b = Lib().version();
  // The same pointer on both calls shows the text is static rather than built per call, and the
  // NUL at index 6 pins the length at six characters.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "v0.5.8");
  EXPECT_EQ(a[6], '\0');
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST_F(CApiLibrary, OnlyTheCFunctionsAreVisible) {
  // Only the C entry point resolves by name; the mangled C++ symbols of the implementation must
  // stay hidden.
  EXPECT_TRUE(Lib().Exports("quorvel_process"));
  EXPECT_FALSE(Lib().Exports("_ZN7Quorvel4CApi11QuorvelCApi7ProcessEPvPKhiiPK13QuorvelParamsPh"));
  EXPECT_FALSE(
      Lib().Exports("_ZN7Quorvel4Core10Parameters8Settings3GetESt17basic_string_viewIcSt11char_traitsIcEE"));
}

// NULL pointers, then sizes, then the handle; nothing is written for any of them.
TEST_F(CApiLibrary, StatusPrecedenceWithGarbageHandles) {
  auto& lib = Lib();
  std::vector<uint8_t> in(4 * 4 * 3, 9), out(in.size(), 0), d(QUORVEL_RESIDUAL_BYTES),
      a(QUORVEL_RESIDUAL_BYTES);
  double bias[3] = {};
  int valid = 42;
  const QuorvelParams p = Params();
  int local = 0;
  // A stack address, an address inside the input buffer, 1, a high address and all-ones: none of
  // them came from an init call.
  void* garbage[] = {&local, in.data(), reinterpret_cast<void*>(uintptr_t(1)),
                     reinterpret_cast<void*>(uintptr_t(0x4000000000000000ull)),
                     reinterpret_cast<void*>(~uintptr_t(0))};

  // Width 0 with a NULL output still gives 1, so the NULL checks come before the size check.
  EXPECT_EQ(lib.process(garbage[0], in.data(), 0, 4, &p, nullptr), 1);
  EXPECT_EQ(lib.process(nullptr, in.data(), 4, 4, &p, out.data()), 1);
  EXPECT_EQ(lib.process(garbage[0], in.data(), 4, 4, nullptr, out.data()), 1);
  // Height -1 on a garbage handle gives 2, so sizes are judged before the handle.
  EXPECT_EQ(lib.process(garbage[0], in.data(), 4, -1, &p, out.data()), 2);
  EXPECT_EQ(lib.processResidual(garbage[0], in.data(), 4, 4, &p, d.data(), a.data(), bias, nullptr), 1);
  EXPECT_EQ(lib.processResidual(garbage[0], in.data(), -4, 4, &p, d.data(), a.data(), bias, &valid), 2);
  EXPECT_EQ(lib.composeCached(garbage[0], in.data(), 4, 4, &p, d.data(), nullptr, bias, out.data()), 1);
  EXPECT_EQ(lib.composeCached(garbage[0], in.data(), 4, 0, &p, d.data(), a.data(), bias, out.data()), 2);
  for (void* g : garbage) {
    // Even a 65536 by 65536 frame gives 3 here, so an unknown handle is reported before any size
    // limit is applied.
    EXPECT_EQ(lib.process(g, in.data(), 4, 4, &p, out.data()), 3);
    EXPECT_EQ(lib.process(g, in.data(), 65536, 65536, &p, out.data()), 3);
    EXPECT_EQ(lib.processResidual(g, in.data(), 4, 4, &p, d.data(), a.data(), bias, &valid), 3);
    EXPECT_EQ(lib.composeCached(g, in.data(), 4, 4, &p, d.data(), a.data(), bias, out.data()), 3);
    // Each garbage value is freed twice and must neither crash nor disturb later calls; freeing
    // NULL follows.
    lib.free(g);
    lib.free(g);
  }
  lib.free(nullptr);
  // The untouched valid flag and the all-zero output show that no failing call wrote anything.
  EXPECT_EQ(valid, 42);
  EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST_F(CApiLibrary, MissingModelsFolderFailsInitWithItsErrorFile) {
  auto& lib = Lib();
  const auto missing = tmp / "no-models-here";
  // A stale 5000-byte file stands where the error goes, to show that the library truncates it
  // rather than appending.
  QuorvelTest::WriteFile(tmp / "quorvel_init_error.txt", std::string(5000, '#'));
  EXPECT_EQ(lib.init(missing.c_str(), nullptr), nullptr);
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find((missing / "blazeface.onnx").string()), std::string::npos) << text;
  EXPECT_EQ(text.find('#'), std::string::npos);   // replaced, not appended
  EXPECT_NE(text.find(": "), std::string::npos);  // kind, then message
  EXPECT_EQ(QuorvelTest::Permissions(tmp / "quorvel_init_error.txt"), 0600u);
  EXPECT_FALSE(ReadFile(tmp / "quorvel_last_process_error.txt"));

  // The inference-only initialisation fails quietly.
  std::filesystem::remove(tmp / "quorvel_init_error.txt");
  // Unlike init, initInfer leaves no error file, so the folder must be empty afterwards.
  EXPECT_EQ(lib.initInfer(missing.c_str(), nullptr), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

// NULL is the empty text: the models are looked for by bare file name in the current folder.
TEST_F(CApiLibrary, NullModelsFolderMeansTheCurrentFolder) {
  auto& lib = Lib();
  TempDir cwd;
  const auto old = std::filesystem::current_path();
  // An empty working folder guarantees the detector is missing; the old folder is restored before
  // any assertion can stop the test.
  std::filesystem::current_path(cwd.Path());
  EXPECT_EQ(lib.init(nullptr, nullptr), nullptr);
  std::filesystem::current_path(old);
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find("blazeface.onnx"), std::string::npos) << text;
  // No slash before the name shows the empty prefix was not joined as a folder.
  EXPECT_EQ(text.find("/blazeface.onnx"), std::string::npos) << text;
}

// Invalid UTF-8 in the folder is decoded with replacement characters, never trusted as raw bytes.
TEST_F(CApiLibrary, InvalidUtf8FolderIsDecodedWithReplacements) {
  auto& lib = Lib();
  // Both invalid bytes in the folder become one U+FFFD each, and the lone lead byte in the second
  // argument must not break the call.
  EXPECT_EQ(lib.init("/nowhere/\xff\xfe", "\xc3"), nullptr);
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find("/nowhere/\xEF\xBF\xBD\xEF\xBF\xBD/blazeface.onnx"), std::string::npos) << text;
}

// A link planted where the error file goes is not followed.
TEST_F(CApiLibrary, InitErrorFileIsNotWrittenThroughALink) {
  auto& lib = Lib();
  TempDir other;
  QuorvelTest::WriteFile(other / "target.txt", "keep me");
  std::filesystem::create_symlink(other / "target.txt", tmp / "quorvel_init_error.txt");
  EXPECT_EQ(lib.init((tmp / "none").c_str(), nullptr), nullptr);
  // The link's target keeps its text, so the error write did not follow the symlink.
  EXPECT_EQ(ReadFile(other / "target.txt").value_or(""), "keep me");
}
