// The built library through dlopen on the test models (the real detector and the stand-ins): the whole
// quorvel_process with every stage open, handles of both initialisation functions, the mode variables
// and the fixed error folder of the residual entry points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/LoadedCApi.h"
#include "Quorvel.CApi/PipelineFrames.h"
#include "support/ScopedEnv.h"

using QuorvelTest::LoadedCApi;
using QuorvelTest::ReadFile;
using QuorvelTest::TempDir;

namespace {

constexpr int W = 1280, H = 720;
const std::filesystem::path kFixedFolder = "/var/tmp/quorvel";

LoadedCApi& Lib() {
  static LoadedCApi* lib = new LoadedCApi;
  return *lib;
}

using QuorvelTest::ScopedEnv;

class CApiModels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(models + "/blazeface.onnx"))
      GTEST_SKIP() << "no detector model in " << models;
  }
  // Initialises, or fails the test with the initialisation error text.
  void* Init(const std::string& dir) {
    void* h = Lib().init(dir.c_str(), nullptr);
    EXPECT_NE(h, nullptr) << ReadFile(tmp / "quorvel_init_error.txt").value_or("(no error file)");
    return h;
  }

  const std::string models = QuorvelTest::PipelineModelsDir();
  TempDir tmp;
  QuorvelTest::ScopedTmpDir tmpdir{tmp.Path()};
  const std::vector<uint8_t> frame = QuorvelTest::PortraitFrame(W, H);
  std::vector<uint8_t> out = std::vector<uint8_t>(frame.size(), 0);
  QuorvelParams params = QuorvelTest::AllStagesParams();
};

}  // namespace

TEST_F(CApiModels, ProcessesFramesWithEveryStageOpen) {
  void* h = Init(models);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Lib().process(h, frame.data(), W, H, &params, out.data()), 0)
        << ReadFile(tmp / "quorvel_last_process_error.txt").value_or("");
  }
  // A disabled bundle gives the frame back unchanged.
  params.Enabled = 0;
  ASSERT_EQ(Lib().process(h, frame.data(), W, H, &params, out.data()), 0);
  EXPECT_EQ(out, frame);
  // Other frame sizes on the same handle.
  params = QuorvelTest::AllStagesParams();
  const auto small = QuorvelTest::PortraitFrame(320, 240);
  std::vector<uint8_t> smallOut(small.size());
  EXPECT_EQ(Lib().process(h, small.data(), 320, 240, &params, smallOut.data()), 0);
  EXPECT_FALSE(ReadFile(tmp / "quorvel_last_process_error.txt"));

  Lib().free(h);
  Lib().free(h);  // a second free of the same handle does nothing
  EXPECT_EQ(Lib().process(h, frame.data(), W, H, &params, out.data()), 3);
}

TEST_F(CApiModels, InferenceOnlyHandleProcessesFrames) {
  void* h = Lib().initInfer(models.c_str(), "unused");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Lib().process(h, frame.data(), W, H, &params, out.data()), 0);
  Lib().free(h);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST_F(CApiModels, TwoHandlesAtOnceAndTheModeVariables) {
  ScopedEnv half("QUORVEL_DEAGE_MODEL", "HALF");
  ScopedEnv dim("QUORVEL_YOUNGER_DIM", "abc");
  ScopedEnv async("QUORVEL_DEAGE_ASYNC", "true");
  ScopedEnv gap("QUORVEL_DEAGE_INFER_GAP_MS", "0");
  void* a = Init(models);
  void* b = Init(models);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Each handle's worker computes triples on the real models while its caller keeps processing.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Lib().process(a, frame.data(), W, H, &params, out.data()), 0);
    EXPECT_EQ(Lib().process(b, frame.data(), W, H, &params, out.data()), 0);
  }
  // Freed while its worker may be inside an inference; the other handle goes on.
  Lib().free(a);
  EXPECT_EQ(Lib().process(b, frame.data(), W, H, &params, out.data()), 0);
  Lib().free(b);

  // A synchronous handle: a residual call with nothing to compute succeeds and writes no output.
  ScopedEnv sync("QUORVEL_DEAGE_ASYNC", nullptr);
  void* c = Init(models);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> d(QUORVEL_RESIDUAL_BYTES, 1), al(QUORVEL_RESIDUAL_BYTES, 2);
  double bias[3] = {};
  int valid = 9;
  params.Younger = 0;
  EXPECT_EQ(Lib().processResidual(c, frame.data(), W, H, &params, d.data(), al.data(), bias, &valid), 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(d, std::vector<uint8_t>(QUORVEL_RESIDUAL_BYTES, 1));
  Lib().free(c);
}

// The split entry points run the pipeline's de-age stage: the residual of a face, then frames composed
// from copies of the caller's triple.
TEST_F(CApiModels, ResidualIsComputedAndComposedThroughThePipeline) {
  void* h = Init(models);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> fill(QUORVEL_RESIDUAL_BYTES, 77);
  std::vector<uint8_t> d = fill, al = fill;
  double bias[3] = {-9, -9, -9};
  int valid = 9;
  ASSERT_EQ(Lib().processResidual(h, frame.data(), W, H, &params, d.data(), al.data(), bias, &valid), 0)
      << ReadFile(kFixedFolder / "last_process_error.txt").value_or("");
  ASSERT_EQ(valid, 1);
  EXPECT_NE(d, fill);
  EXPECT_NE(al, fill);
  EXPECT_NE(d, al);
  for (double b : bias) {
    EXPECT_TRUE(std::isfinite(b));
    EXPECT_NE(b, -9);
  }

  // A strength too small to de-age: valid 0 and the buffers stay as they were.
  params.Younger = 0.001;
  std::vector<uint8_t> d2 = fill, al2 = fill;
  double bias2[3] = {-9, -9, -9};
  valid = 9;
  EXPECT_EQ(Lib().processResidual(h, frame.data(), W, H, &params, d2.data(), al2.data(), bias2, &valid), 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(d2, fill);
  EXPECT_EQ(al2, fill);
  EXPECT_EQ(bias2[0], -9);
  params.Younger = QuorvelTest::AllStagesParams().Younger;

  // Composing de-ages the frame from the caller's triple: other images give another frame.
  std::vector<uint8_t> composed(frame.size(), 0);
  ASSERT_EQ(Lib().composeCached(h, frame.data(), W, H, &params, d.data(), al.data(), bias, composed.data()),
            0);
  EXPECT_NE(composed, frame);
  const std::vector<uint8_t> black(QUORVEL_RESIDUAL_BYTES, 0);
  std::vector<uint8_t> fromBlack(frame.size(), 0);
  ASSERT_EQ(
      Lib().composeCached(h, frame.data(), W, H, &params, black.data(), al.data(), bias, fromBlack.data()),
      0);
  EXPECT_NE(fromBlack, composed);

  // Nothing to compose: the frame comes back as it was.
  params.Younger = 0;
  std::vector<uint8_t> plain(frame.size(), 0);
  EXPECT_EQ(Lib().composeCached(h, frame.data(), W, H, &params, d.data(), al.data(), bias, plain.data()), 0);
  EXPECT_EQ(plain, frame);
  EXPECT_FALSE(ReadFile(tmp / "quorvel_last_process_error.txt"));
  Lib().free(h);
}

TEST_F(CApiModels, MissingHairMatteFailsInitialisation) {
  TempDir partial;
  for (const char* f :
       {"blazeface.onnx", "facemesh_fp16.onnx", "facedeage_fp16.onnx", "faceparsing_fp16.onnx"}) {
    std::filesystem::copy_file(models + "/" + f, partial / f);
  }
  EXPECT_EQ(Lib().init(partial.Path().c_str(), nullptr), nullptr);
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find("hairmatte.onnx"), std::string::npos) << text;
  // The inference-only pipeline does not need it.
  void* h = Lib().initInfer(partial.Path().c_str(), nullptr);
  EXPECT_NE(h, nullptr);
  Lib().free(h);
}

// A FIFO in place of a model would block the open forever: the call fails as for any unreadable model.
// Plain models need no key, so an unreadable key file stops nothing.
TEST_F(CApiModels, FifoInPlaceOfAModelFailsInitialisationAndPlainModelsNeedNoKey) {
  TempDir partial;
  for (const char* f :
       {"blazeface.onnx", "facemesh_fp16.onnx", "facedeage_fp16.onnx", "faceparsing_fp16.onnx"}) {
    std::filesystem::copy_file(models + "/" + f, partial / f);
  }
  const std::string fifo = (partial / "hairmatte.onnx").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the open block after all, a writer comes along once so that the suite cannot hang.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  ScopedEnv key("QUORVEL_MODEL_KEY", nullptr);
  ScopedEnv keyFile("QUORVEL_MODEL_KEY_FILE", "/nonexistent/quorvel-model-key");
  EXPECT_EQ(Lib().init(partial.Path().c_str(), nullptr), nullptr);
  done = true;
  unblock.join();
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find("hairmatte.onnx: not a regular file"), std::string::npos) << text;
  // The four plain models loaded without a key before the FIFO was reached.
  void* h = Lib().initInfer(partial.Path().c_str(), nullptr);
  EXPECT_NE(h, nullptr) << ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  Lib().free(h);
}

TEST_F(CApiModels, OversizedFrameOnALiveHandleIsAnInternalFailure) {
  void* h = Init(models);
  ASSERT_NE(h, nullptr);
  // 26755 x 26755 x 3 exceeds 2,147,483,647; the buffers are never read.
  EXPECT_EQ(Lib().process(h, frame.data(), 26755, 26755, &params, out.data()), 5);
  EXPECT_NE(ReadFile(tmp / "quorvel_last_process_error.txt").value_or("").find("2147483647"),
            std::string::npos);
  // The handle is still usable.
  EXPECT_EQ(Lib().process(h, frame.data(), W, H, &params, out.data()), 0);
  Lib().free(h);
}

// The residual entry points report into /var/tmp/quorvel, which the library never creates.
TEST_F(CApiModels, ResidualErrorsGoToTheFixedFolderOnlyWhenItExists) {
  void* h = Init(models);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> d(QUORVEL_RESIDUAL_BYTES), al(QUORVEL_RESIDUAL_BYTES);
  double bias[3] = {};
  int valid = 0;
  const auto file = kFixedFolder / "last_process_error.txt";

  // Test runs of several build trees on one machine take turns with the shared folder.
  const int lockFd = ::open("/var/tmp/quorvel-capi-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lockFd};

  const bool existed = std::filesystem::exists(kFixedFolder);
  std::optional<std::string> saved;
  if (!existed) {
    EXPECT_EQ(
        Lib().processResidual(h, frame.data(), 26755, 26755, &params, d.data(), al.data(), bias, &valid), 5);
    EXPECT_FALSE(std::filesystem::exists(kFixedFolder));
    ASSERT_TRUE(std::filesystem::create_directory(kFixedFolder));
    ::chmod(kFixedFolder.c_str(), 0700);
  } else {
    saved = ReadFile(file);
  }

  EXPECT_EQ(Lib().processResidual(h, frame.data(), 26755, 26755, &params, d.data(), al.data(), bias, &valid),
            5);
  EXPECT_NE(ReadFile(file).value_or("").find("2147483647"), std::string::npos);
  EXPECT_EQ(QuorvelTest::Permissions(file), 0600u);
  std::filesystem::remove(file);
  EXPECT_EQ(
      Lib().composeCached(h, frame.data(), 26755, 26755, &params, d.data(), al.data(), bias, out.data()), 5);
  EXPECT_NE(ReadFile(file).value_or("").find("2147483647"), std::string::npos);
  EXPECT_FALSE(ReadFile(tmp / "quorvel_last_process_error.txt"));

  if (!existed) {
    std::filesystem::remove_all(kFixedFolder);
  } else if (saved) {
    QuorvelTest::WriteFile(file, *saved);
  } else {
    std::filesystem::remove(file);
  }
  Lib().free(h);
}
