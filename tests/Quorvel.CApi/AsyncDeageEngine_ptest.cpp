// The asynchronous de-ageing engine over recording fakes: first the worker's single pass on the test's
// thread, then the running worker beside quorvel_process. A process of its own because the worker's
// pause is read once per process; the build also runs it under ThreadSanitizer.
#include "Quorvel.CApi/AsyncDeageEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "Quorvel.CApi/HandleRegistry.h"
#include "Quorvel.CApi/HolderBuilder.h"
#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "core/errors/Exceptions.h"
#include "platform/threads/ThreadName.h"
#include "support/Eventually.h"
#include "support/FakeBackendFactory.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;
using QuorvelTest::FakeBackendFactory;
using QuorvelTest::ScopedSettings;
using QuorvelTest::Tensor;
using Result = AsyncDeageEngine::StepResult;

namespace {

constexpr int W = 64, H = 48;
constexpr size_t N = size_t(W) * H * 3;
// How long a test waits for the worker before it gives up; only reached when something is broken.
constexpr auto kPatience = std::chrono::seconds(60);
// A release bound that a working worker always meets, for tests whose fakes report into the test's own
// objects and must not outlive it.
constexpr auto kLongBound = std::chrono::milliseconds(60000);

// Positions in FakeBackendFactory::made: the main holder's five models, then the inference-only holder's.
enum Made : size_t {
  MainDetector,
  MainMesh,
  MainDeage,
  MainParsing,
  MainHair,
  InferDetector,
  InferMesh,
  InferDeage
};

PixelArray Frame(uint8_t value, size_t bytes = N) {
  return std::make_shared<const std::vector<uint8_t>>(bytes, value);
}

// Face-mesh output: the irises at crop pixels (64, 128) and (192, 128), every other point at the centre.
std::vector<float> MeshValues() {
  std::vector<float> v(1434, 128.0f);
  for (int p = 468; p <= 477; ++p) v[3 * p] = p <= 472 ? 64.0f : 192.0f;
  return v;
}

// A one-shot signal from one thread to another.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the latch stayed shut for the whole patience.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class Pred>
bool Eventually(Pred pred) {
  return QuorvelTest::Eventually(pred, kPatience);
}

QuorvelParams Params(double younger) {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Relight = 0.5;
  p.Warmth = 0.5;
  p.Enabled = 1;
  p.Younger = younger;
  return p;
}

// Both holders built by the library's own builder from recording fakes. Fakes are scripted before the
// worker starts; what runs on the worker reports back through latches or locked records only.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = std::make_shared<FakeBackendFactory>();
    main = HolderBuilder::BuildMainHolder(*factory, "");
    infer = HolderBuilder::BuildInferHolder(*factory, "", "");
    ASSERT_TRUE(main && infer);
    ASSERT_EQ(factory->made.size(), 8u);
  }
  void TearDown() override { QuorvelCApi::SetFrameStepForTesting(nullptr); }

  FakeBackendFactory::Inference& Fake(Made m) { return *factory->made[m]; }

  // Every detector finds a face and every face mesh shows one.
  void FacesEverywhere() {
    for (Made m : {MainDetector, InferDetector}) {
      Fake(m).onRunMulti = [](auto, int32_t, int32_t, auto) { return QuorvelTest::BlazeFaceOutputs(true); };
    }
    for (Made m : {MainMesh, InferMesh}) {
      Fake(m).onRun = [](auto, int32_t, int32_t) { return Tensor({1, 1434}, MeshValues()); };
    }
  }

  int64_t InferFrames() { return PipelineHolder::Use(*infer).Pipeline().FrameIndex(); }

  ScopedSettings settings{{"QUORVEL_DEAGE_INFER_GAP_MS", "0"}};
  std::shared_ptr<FakeBackendFactory> factory;
  std::shared_ptr<PipelineHolder> main, infer;
};

}  // namespace

// A frame whose strength is 0.001 or less is taken and dropped without touching the pipeline; any other
// strength, NaN included, goes through detection and the generator.
TEST_F(EngineTest, StepSkipsWeakStrengthsAndProcessesTheRest) {
  FacesEverywhere();
  AsyncDeageEngine engine(main, infer);
  struct Case {
    double strength;
    Result result;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.0, Result::Skipped},
                        {0.001, Result::Skipped},
                        {-0.5, Result::Skipped},
                        {-inf, Result::Skipped},
                        {0.0011, Result::Published},
                        {0.8, Result::Published},
                        {std::numeric_limits<double>::quiet_NaN(), Result::Published}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    const int64_t framesBefore = InferFrames();
    const size_t generatorBefore = Fake(InferDeage).CallCount();
    engine.Submit(Frame(90), W, H, c.strength);
    EXPECT_EQ(engine.Step(), c.result);
    const bool ran = c.result != Result::Skipped;
    EXPECT_EQ(InferFrames() - framesBefore, ran ? 1 : 0);
    EXPECT_EQ(Fake(InferDeage).CallCount() - generatorBefore, ran ? 1u : 0u);
    // Taken either way: nothing is left for the next pass.
    EXPECT_EQ(engine.Step(), Result::Idle);
  }
  EXPECT_EQ(Fake(MainDeage).CallCount(), 0u);
}

// The worker publishes what the pipeline's own residual call gives for the newest frame, and nothing
// for a frame without a face.
TEST_F(EngineTest, StepPublishesTheTripleOfTheNewestFrame) {
  FacesEverywhere();
  bool face = false;
  std::vector<uint8_t> seen;
  Fake(InferDetector).onRunMulti = [&](std::span<const uint8_t> rgb, int32_t, int32_t, auto) {
    seen.push_back(rgb[0]);
    return QuorvelTest::BlazeFaceOutputs(face);
  };
  AsyncDeageEngine engine(main, infer);
  EXPECT_FALSE(engine.Latest().deaged || engine.Latest().aligned || engine.Latest().bias);
  EXPECT_EQ(engine.Step(), Result::Idle);

  // No face found: an earlier triple stays, whatever its age.
  const ResidualTriple old{Frame(1, 256 * 256 * 3), Frame(2, 256 * 256 * 3),
                           std::make_shared<const std::vector<double>>(3, 0.5)};
  engine.Publish(old);
  engine.Submit(Frame(20), W, H, 0.5);
  EXPECT_EQ(engine.Step(), Result::NothingPublished);
  EXPECT_EQ(seen, std::vector<uint8_t>{20});
  EXPECT_EQ(engine.Latest().deaged, old.deaged);
  EXPECT_EQ(engine.Latest().aligned, old.aligned);
  EXPECT_EQ(engine.Latest().bias, old.bias);

  // Two submissions before a take: only the second is processed.
  face = true;
  engine.Submit(Frame(40), W, H, 0.5);
  engine.Submit(Frame(70), W, H, 0.5);
  EXPECT_EQ(engine.Step(), Result::Published);
  EXPECT_EQ(seen, (std::vector<uint8_t>{20, 70}));
  const ResidualTriple first = engine.Latest();
  ASSERT_TRUE(first.Complete());
  // The aligned crop of a uniform frame is that frame's value; the generator's zeros come out as zeros.
  EXPECT_EQ(*first.aligned, std::vector<uint8_t>(256 * 256 * 3, 70));
  EXPECT_EQ(*first.deaged, std::vector<uint8_t>(256 * 256 * 3, 0));
  EXPECT_EQ(first.bias->size(), 3u);
  // Latest hands out the published arrays themselves, never copies.
  EXPECT_EQ(engine.Latest().aligned, first.aligned);
}

// Failures inside a pass are swallowed and publish nothing.
TEST_F(EngineTest, StepSwallowsFailures) {
  FacesEverywhere();
  AsyncDeageEngine engine(main, infer);
  // A pixel array that does not match its size.
  engine.Submit(Frame(90, N - 3), W, H, 0.5);
  EXPECT_EQ(engine.Step(), Result::NothingPublished);
  // A failing model.
  Fake(InferDeage).onRun = [](auto, int32_t, int32_t) -> Tensor { throw std::runtime_error("model failed"); };
  engine.Submit(Frame(90), W, H, 0.5);
  EXPECT_EQ(engine.Step(), Result::NothingPublished);
  // A released holder.
  infer->Dispose();
  engine.Submit(Frame(90), W, H, 0.5);
  EXPECT_EQ(engine.Step(), Result::NothingPublished);
  EXPECT_FALSE(engine.Latest().deaged);
}

TEST(AsyncDeageGap, ReadOncePerProcessWithItsDefault) {
  struct Case {
    std::optional<std::string> text;
    int32_t gap;
  };
  const Case cases[] = {{std::nullopt, 16}, {"0", 0},  {"25", 25}, {" +7 ", 7}, {"-0", 0},
                        {"-1", 16},         {"x", 16}, {"", 16},   {"3.5", 16}, {"99999999999", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    ScopedSettings settings{{"QUORVEL_DEAGE_INFER_GAP_MS", c.text}};
    EXPECT_EQ(AsyncDeageEngine::GapMs(), c.gap);
  }
  ScopedSettings settings{{"QUORVEL_DEAGE_INFER_GAP_MS", "5"}};
  EXPECT_EQ(AsyncDeageEngine::GapMs(), 5);
  settings.Set("QUORVEL_DEAGE_INFER_GAP_MS", "9");
  EXPECT_EQ(AsyncDeageEngine::GapMs(), 5);
}

// Running worker: while it is busy with one frame, two more arrive; it then takes only the second.
TEST_F(EngineTest, WorkerTakesOnlyTheNewestOfTheFramesSubmittedWhileItWasBusy) {
  std::mutex seenMutex;
  std::condition_variable seenChanged;
  std::vector<uint8_t> seen;  // guarded by seenMutex
  std::string threadName;     // written before busy opens
  Latch busy, resume;
  Fake(InferDetector).onRunMulti = [&](std::span<const uint8_t> rgb, int32_t, int32_t, auto) {
    {
      std::lock_guard lock(seenMutex);
      seen.push_back(rgb[0]);
      seenChanged.notify_all();
    }
    if (rgb[0] == 10) {
      threadName = Quorvel::Platform::CurrentThreadName();
      busy.Open();
      resume.Wait();
    }
    return QuorvelTest::BlazeFaceOutputs(false);
  };
  auto engine = std::make_shared<AsyncDeageEngine>(main, infer, kLongBound);
  engine->Start();
  engine->Submit(Frame(10), W, H, 0.5);
  ASSERT_TRUE(busy.Wait());
  EXPECT_EQ(threadName, "quorvel-deage-i");
  engine->Submit(Frame(20), W, H, 0.5);
  engine->Submit(Frame(30), W, H, 0.5);
  resume.Open();
  {
    std::unique_lock lock(seenMutex);
    ASSERT_TRUE(seenChanged.wait_for(lock, kPatience, [&] { return seen.size() >= 2; }));
  }
  engine->Dispose();
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seen, (std::vector<uint8_t>{10, 30}));
}

// Through quorvel_process: the caller's pipeline de-ages inline until the worker has published, then
// composes the latest triple without running its own generator.
TEST_F(EngineTest, CallerDeagesInlineUntilTheFirstResultThenComposesTheLatest) {
  FacesEverywhere();
  Latch busy, resume;
  Fake(InferDeage).onRun = [&](std::span<const uint8_t>, int32_t w, int32_t h) {
    busy.Open();
    resume.Wait();
    return Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, 200.0f));
  };
  auto engine = std::make_shared<AsyncDeageEngine>(main, infer, kLongBound);
  engine->Start();
  void* handle = HandleRegistry::Issue(engine);
  const std::vector<uint8_t> in(N, 90);
  std::vector<uint8_t> out(N);
  const QuorvelParams params = Params(0.8);

  ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  EXPECT_EQ(Fake(MainDeage).CallCount(), 1u);
  ASSERT_TRUE(busy.Wait());
  // Still no result: inline again.
  ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  EXPECT_EQ(Fake(MainDeage).CallCount(), 2u);
  EXPECT_FALSE(engine->Latest().deaged);

  resume.Open();
  ASSERT_TRUE(Eventually([&] { return engine->Latest().Complete(); }));
  EXPECT_EQ(*engine->Latest().deaged, std::vector<uint8_t>(256 * 256 * 3, 200));
  // From now on the caller composes whatever was published last, while the worker keeps publishing.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  }
  EXPECT_EQ(Fake(MainDeage).CallCount(), 2u);
  QuorvelCApi::Free(handle);
}

// Freed while the worker is inside a slow inference: the bounded wait gives up, the main holder is
// released at once, and the worker releases its own holder when the inference ends. The last owner frees.
TEST_F(EngineTest, ReleaseDuringASlowInferenceLeavesTheWorkerItsHolder) {
  FacesEverywhere();
  Latch busy, resume, inferReleased;
  Fake(InferDeage).onRun = [&](std::span<const uint8_t>, int32_t w, int32_t h) {
    busy.Open();
    resume.Wait();
    return Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, 0.0f));
  };
  Fake(InferDeage).onDispose = [&] { inferReleased.Open(); };
  auto engine = std::make_shared<AsyncDeageEngine>(main, infer);
  engine->Start();
  void* handle = HandleRegistry::Issue(engine);
  const std::weak_ptr<PipelineHolder> inferAlive = infer;
  const std::weak_ptr<AsyncDeageEngine> engineAlive = engine;
  engine.reset();
  infer.reset();

  const std::vector<uint8_t> in(N, 90);
  std::vector<uint8_t> out(N);
  const QuorvelParams params = Params(0.8);
  ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  ASSERT_TRUE(busy.Wait());

  QuorvelCApi::Free(handle);
  EXPECT_TRUE(engineAlive.expired());
  EXPECT_TRUE(main->Disposed());
  EXPECT_EQ(Fake(InferDetector).disposeCount, 0);
  EXPECT_EQ(Fake(InferDeage).disposeCount, 0);
  EXPECT_FALSE(inferAlive.expired());

  resume.Open();
  ASSERT_TRUE(inferReleased.Wait());
  EXPECT_EQ(Fake(InferDetector).disposeCount, 2);
  EXPECT_EQ(Fake(InferMesh).disposeCount, 1);
  EXPECT_EQ(Fake(InferDeage).disposeCount, 1);
  EXPECT_EQ(*factory->disposals,
            (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                      "facedeage_fp16.onnx", "faceparsing_fp16.onnx", "hairmatte.onnx",
                                      "blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                      "facedeage_fp16.onnx"}));
  EXPECT_TRUE(Eventually([&] { return inferAlive.expired(); }));
}

// Freed while idle: the worker ends and the inference-only holder is released before the main holder.
// A long bound keeps the order certain on a loaded machine.
TEST_F(EngineTest, ReleaseWhileIdleStopsTheWorkerThenReleasesBothHoldersInOrder) {
  auto engine = std::make_shared<AsyncDeageEngine>(main, infer, kLongBound);
  engine->Start();
  EXPECT_THROW(engine->Start(), Quorvel::Core::InvalidOperationError);
  void* handle = HandleRegistry::Issue(engine);
  QuorvelCApi::Free(handle);
  EXPECT_TRUE(infer->Disposed());
  EXPECT_TRUE(main->Disposed());
  EXPECT_EQ(*factory->disposals,
            (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                      "facedeage_fp16.onnx", "blazeface.onnx", "blazeface.onnx",
                                      "facemesh_fp16.onnx", "facedeage_fp16.onnx", "faceparsing_fp16.onnx",
                                      "hairmatte.onnx"}));
  // A second release does nothing more.
  engine->Dispose();
  EXPECT_EQ(factory->disposals->size(), 10u);
}

// An engine dropped without Dispose stops its worker on the way out.
TEST_F(EngineTest, DestroyingAStartedEngineStopsItsWorker) {
  const std::weak_ptr<PipelineHolder> inferAlive = infer;
  {
    AsyncDeageEngine engine(main, infer, kLongBound);
    engine.Start();
  }
  infer.reset();
  // Its holders were not released, only let go: the last owner frees them.
  EXPECT_TRUE(inferAlive.expired());
  EXPECT_EQ(Fake(InferDeage).disposeCount, 0);
}
