// The exported functions in process, over holders built from recording fakes.
#include "Quorvel.CApi/QuorvelCApi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/ErrorFiles.h"
#include "Quorvel.CApi/HandleRegistry.h"
#include "Quorvel.CApi/HolderBuilder.h"
#include "Quorvel.CApi/ResidualCalls.h"
#include "Quorvel.CApi/include/quorvel.h"
#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"
#include "support/FakeBackendFactory.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;
using QuorvelTest::FakeBackendFactory;
using QuorvelTest::ReadFile;
using QuorvelTest::ScopedSettings;
using QuorvelTest::TempDir;
using QuorvelTest::WriteFile;

namespace {

// A tiny 8x6 frame: N = 8 × 6 × 3 = 144 bytes. R is the byte size of each residual buffer.
constexpr int W = 8, H = 6;
constexpr size_t N = size_t(W) * H * 3;
constexpr size_t R = QUORVEL_RESIDUAL_BYTES;

// The memset zeroes every field not set below; only Relight, Warmth and Enabled are non-zero.
QuorvelParams Params(bool enabled = true) {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Relight = 0.5;
  p.Warmth = 0.5;
  p.Enabled = enabled ? 1 : 0;
  return p;
}

// Byte i holds i × 7 mod 256, so the frame is not uniform and a changed byte shows.
std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(N);
  for (size_t i = 0; i < N; ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

// Installs the fake factory as the active backend factory, so QuorvelCApi::Init builds from it.
// The fixed error folder points at a temporary folder. TearDown clears both hooks and any frame
// step, so later tests start from the defaults. out starts as 0xAB bytes and valid as 7, so any
// write to them shows.
class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = std::make_shared<FakeBackendFactory>();
    BackendFactories::SetActiveForTesting(factory);
    ErrorFiles::SetFixedFolderForTesting(fixed.Path());
  }
  void TearDown() override {
    QuorvelCApi::SetFrameStepForTesting(nullptr);
    ErrorFiles::SetFixedFolderForTesting({});
    BackendFactories::SetActiveForTesting(nullptr);
  }
  std::filesystem::path FixedFile() const { return fixed / ErrorFiles::kFixedFile; }
  std::filesystem::path ProcessFile() const { return tmp / ErrorFiles::kProcessFile; }
  std::filesystem::path InitFile() const { return tmp / ErrorFiles::kInitFile; }

  ScopedSettings settings;
  TempDir tmp, fixed;
  QuorvelTest::ScopedTmpDir tmpdir{tmp.Path()};
  std::shared_ptr<FakeBackendFactory> factory;
  std::vector<uint8_t> in = Frame();
  std::vector<uint8_t> out = std::vector<uint8_t>(N, 0xAB);
  std::vector<uint8_t> deaged = std::vector<uint8_t>(R, 1), aligned = std::vector<uint8_t>(R, 2);
  double bias[3] = {0.5, -0.5, 1.0};
  int valid = 7;
  QuorvelParams params = Params();
};

}  // namespace

// NULL pointers come before sizes, sizes before the handle; none of these writes a file.
TEST_F(CApiTest, StatusPrecedence) {
  // Status 1 is a null pointer, 2 a bad size and 3 an unknown handle. A null handle with sizes of
  // -3 still gives 1. A garbage handle with height 0 gives 2, because sizes are checked before the
  // handle. A 65536 × 65536 frame on a garbage handle gives 3: its sizes are positive, and the
  // handle miss comes before any byte count is computed.
  void* live = QuorvelCApi::Init("models", nullptr);
  ASSERT_NE(live, nullptr);
  void* garbage = reinterpret_cast<void*>(uintptr_t(0x1234));
  const uint8_t* rgb = in.data();
  uint8_t* o = out.data();
  const QuorvelParams* p = &params;

  struct Case {
    const char* name;
    void* handle;
    const uint8_t* rgb;
    int w, h;
    const QuorvelParams* params;
    uint8_t* out;
    int want;
  };
  const Case cases[] = {
      {"null handle", nullptr, rgb, W, H, p, o, 1},
      {"null rgb", live, nullptr, W, H, p, o, 1},
      {"null params", live, rgb, W, H, nullptr, o, 1},
      {"null out with zero width", live, rgb, 0, H, p, nullptr, 1},
      {"null handle with garbage sizes", nullptr, rgb, -3, -3, p, o, 1},
      {"zero width", live, rgb, 0, H, p, o, 2},
      {"negative height", live, rgb, W, -1, p, o, 2},
      {"bad size on a garbage handle", garbage, rgb, W, 0, p, o, 2},
      {"garbage handle", garbage, rgb, W, H, p, o, 3},
      {"huge frame on a garbage handle", garbage, rgb, 65536, 65536, p, o, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuorvelCApi::Process(c.handle, c.rgb, c.w, c.h, c.params, c.out), c.want) << c.name;
    // The "null out" case passes a null deaged buffer to ProcessResidual, which has no output
    // frame of its own.
    EXPECT_EQ(QuorvelCApi::ProcessResidual(c.handle, c.rgb, c.w, c.h, c.params,
                                           c.out ? deaged.data() : nullptr, aligned.data(), bias, &valid),
              c.want)
        << c.name;
    EXPECT_EQ(QuorvelCApi::ComposeCached(c.handle, c.rgb, c.w, c.h, c.params, deaged.data(), aligned.data(),
                                         bias, c.out),
              c.want)
        << c.name;
  }
  // Each residual pointer on its own.
  EXPECT_EQ(QuorvelCApi::ProcessResidual(live, rgb, W, H, p, deaged.data(), nullptr, bias, &valid), 1);
  EXPECT_EQ(QuorvelCApi::ProcessResidual(live, rgb, W, H, p, deaged.data(), aligned.data(), nullptr, &valid),
            1);
  EXPECT_EQ(QuorvelCApi::ProcessResidual(live, rgb, W, H, p, deaged.data(), aligned.data(), bias, nullptr),
            1);
  EXPECT_EQ(QuorvelCApi::ComposeCached(live, rgb, W, H, p, nullptr, aligned.data(), bias, o), 1);
  EXPECT_EQ(QuorvelCApi::ComposeCached(live, rgb, W, H, p, deaged.data(), nullptr, bias, o), 1);
  EXPECT_EQ(QuorvelCApi::ComposeCached(live, rgb, W, H, p, deaged.data(), aligned.data(), nullptr, o), 1);

  // No failing call wrote to valid, to out or to either error file.
  EXPECT_EQ(valid, 7);
  EXPECT_EQ(out, std::vector<uint8_t>(N, 0xAB));
  EXPECT_FALSE(ReadFile(ProcessFile()));
  EXPECT_FALSE(ReadFile(FixedFile()));
  QuorvelCApi::Free(live);
}

// With Enabled at 0 the frame comes back unchanged, even though Relight and Warmth are set.
TEST_F(CApiTest, ProcessCopiesTheFrameThroughThePipeline) {
  void* h = QuorvelCApi::Init("models", nullptr);
  ASSERT_NE(h, nullptr);
  params = Params(false);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 0);
  EXPECT_EQ(out, in);
  // Every slider that needs a face open: with the fakes no face is found, the frame still comes back whole.
  params = Params(true);
  params.Younger = 1;
  params.FaceSlim = params.NeckTighten = params.EyeBrighten = params.HairTone = 0.5;
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 0);
  EXPECT_EQ(out, in);
  // Skin smoothing needs only the parsing mask, which the fakes' zero logits spread evenly over the frame.
  params.SkinSmoothing = 0.5;
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 0);
  EXPECT_NE(out, in);
  QuorvelCApi::Free(h);
}

// Free removes only a live handle. A second Free, a Free of a garbage value and Free(nullptr)
// leave the live count and the release counts as they were, and every entry point answers a freed
// handle with 3. The garbage values are a stack address, a heap buffer, 1 and all ones; none of
// them is treated as a live handle.
TEST_F(CApiTest, FreedAndGarbageHandlesAreLookupMisses) {
  void* h = QuorvelCApi::Init("", nullptr);
  ASSERT_NE(h, nullptr);
  void* other = QuorvelCApi::Init("", nullptr);
  EXPECT_NE(h, other);
  const auto live = HandleRegistry::LiveCount();

  QuorvelCApi::Free(h);
  EXPECT_EQ(HandleRegistry::LiveCount(), live - 1);
  EXPECT_EQ(factory->made[0]->disposeCount, 2);  // the detector, listed twice
  QuorvelCApi::Free(h);                          // double free: nothing happens
  EXPECT_EQ(factory->made[0]->disposeCount, 2);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 3);
  EXPECT_EQ(
      QuorvelCApi::ProcessResidual(h, in.data(), W, H, &params, deaged.data(), aligned.data(), bias, &valid),
      3);
  EXPECT_EQ(QuorvelCApi::ComposeCached(h, in.data(), W, H, &params, deaged.data(), aligned.data(), bias,
                                       out.data()),
            3);

  int onStack = 0;
  for (void* g : {static_cast<void*>(&onStack), static_cast<void*>(in.data()),
                  reinterpret_cast<void*>(uintptr_t(1)), reinterpret_cast<void*>(~uintptr_t(0))}) {
    EXPECT_EQ(QuorvelCApi::Process(g, in.data(), W, H, &params, out.data()), 3);
    QuorvelCApi::Free(g);
  }
  QuorvelCApi::Free(nullptr);
  EXPECT_EQ(HandleRegistry::LiveCount(), live - 1);
  // The other handle is untouched by all of this.
  EXPECT_EQ(QuorvelCApi::Process(other, in.data(), W, H, &params, out.data()), 0);
  QuorvelCApi::Free(other);
}

// Fifty init and free cycles give fifty different tokens, even though each handle is freed before
// the next is made.
TEST_F(CApiTest, HandleTokensAreNeverReused) {
  std::set<void*> seen;
  for (int i = 0; i < 50; ++i) {
    void* h = QuorvelCApi::InitInfer("", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(seen.insert(h).second);
    QuorvelCApi::Free(h);
  }
}

// The init error file holds "type: message" with the full model path, replaces the earlier
// 4000-byte text rather than overwriting its start, and is created with mode 0600. The detector,
// opened before the failing mesh, is released.
TEST_F(CApiTest, InitFailureWritesItsErrorFileAndReturnsNull) {
  factory->failFiles = {"facemesh_fp16.onnx"};
  WriteFile(InitFile(), std::string(4000, 'x'));  // an earlier, longer text is replaced whole
  EXPECT_EQ(QuorvelCApi::Init("/no/such/folder", nullptr), nullptr);
  EXPECT_EQ(ReadFile(InitFile()).value_or(""),
            "std::runtime_error: cannot open model /no/such/folder/facemesh_fp16.onnx");
  EXPECT_EQ(QuorvelTest::Permissions(InitFile()), 0600u);
  EXPECT_EQ(*factory->disposals, (std::vector<std::string>{"blazeface.onnx"}));
  EXPECT_FALSE(ReadFile(ProcessFile()));
}

// A failed InitInfer returns null and leaves the temporary folder empty.
TEST_F(CApiTest, InitInferFailureWritesNothing) {
  factory->failFiles = {"facedeage_fp16.onnx"};
  EXPECT_EQ(QuorvelCApi::InitInfer("m", "x"), nullptr);
  EXPECT_FALSE(ReadFile(InitFile()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

// A step failure gives status 5, writes the process error file and leaves out untouched. Once the
// step is cleared, the same handle processes normally.
TEST_F(CApiTest, ProcessFailureWritesItsErrorFileAndLeavesTheHandleUsable) {
  void* h = QuorvelCApi::Init("", nullptr);
  QuorvelCApi::SetFrameStepForTesting(
      [](auto&, const RgbImage&, const ParameterBundle&, const ResidualTriple&) -> RgbImage {
        throw Quorvel::Core::ArgumentError("src must be W*H*3");
      });
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 5);
  EXPECT_EQ(ReadFile(ProcessFile()).value_or(""), "Quorvel::Core::ArgumentError: src must be W*H*3");
  EXPECT_EQ(QuorvelTest::Permissions(ProcessFile()), 0600u);
  EXPECT_EQ(out, std::vector<uint8_t>(N, 0xAB));

  QuorvelCApi::SetFrameStepForTesting(nullptr);
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 0);
  QuorvelCApi::Free(h);
}

TEST_F(CApiTest, OversizedFrameIsAnInternalFailure) {
  void* h = QuorvelCApi::Init("", nullptr);
  // 26755 x 26755 x 3 = 2,147,500,875 bytes; the buffers are never read because the size is refused first.
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), 26755, 26755, &params, out.data()), 5);
  // The error text names the limit, INT32_MAX.
  EXPECT_NE(ReadFile(ProcessFile()).value_or("").find("more than 2147483647"), std::string::npos);
  // INT32_MAX for both sides is refused with 5 too.
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), INT32_MAX, INT32_MAX, &params, out.data()), 5);
  // 26754 × 26754 × 3 = 2,147,329,548 fits under 2,147,483,647, while 715827883 × 3 =
  // 2,147,483,649 is one past the largest byte count that passes; 715827882 × 3 = 2,147,483,646
  // still fits.
  EXPECT_EQ(QuorvelCApi::FrameBytes(26754, 26754), size_t(26754) * 26754 * 3);
  EXPECT_EQ(QuorvelCApi::FrameBytes(715827882, 1), 2147483646u);
  EXPECT_THROW(QuorvelCApi::FrameBytes(715827883, 1), Quorvel::Core::ArgumentError);
  QuorvelCApi::Free(h);
}

// A planted link in the temporary folder is not followed: the file it points to keeps its content.
TEST_F(CApiTest, ErrorFilesDoNotFollowPlantedLinks) {
  TempDir elsewhere;
  const auto victim = elsewhere / "victim.txt";
  WriteFile(victim, "precious");
  std::filesystem::create_symlink(victim, InitFile());
  std::filesystem::create_hard_link(victim, ProcessFile());
  factory->failFiles = {"blazeface.onnx"};
  EXPECT_EQ(QuorvelCApi::Init("", nullptr), nullptr);
  void* h = nullptr;
  factory->failFiles.clear();
  h = QuorvelCApi::Init("", nullptr);
  QuorvelCApi::SetFrameStepForTesting(
      [](auto&, const RgbImage&, const ParameterBundle&, const ResidualTriple&) -> RgbImage {
        throw std::runtime_error("boom");
      });
  EXPECT_EQ(QuorvelCApi::Process(h, in.data(), W, H, &params, out.data()), 5);
  EXPECT_EQ(ReadFile(victim).value_or(""), "precious");
  QuorvelCApi::Free(h);
}

// With Younger at 0, ProcessResidual sets valid to 0 and leaves the residual buffers as they were.
// ComposeCached then returns the frame unchanged, and neither call writes an error file.
TEST_F(CApiTest, ResidualEntryPointsOnASynchronousHandle) {
  void* h = QuorvelCApi::Init("", nullptr);
  params.Younger = 0;  // nothing to compute: valid 0, buffers untouched
  const int status =
      QuorvelCApi::ProcessResidual(h, in.data(), W, H, &params, deaged.data(), aligned.data(), bias, &valid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(deaged, std::vector<uint8_t>(R, 1));
  EXPECT_EQ(QuorvelCApi::ComposeCached(h, in.data(), W, H, &params, deaged.data(), aligned.data(), bias,
                                       out.data()),
            0);
  EXPECT_EQ(out, in);
  EXPECT_FALSE(ReadFile(FixedFile()));
  EXPECT_FALSE(ReadFile(ProcessFile()));
  QuorvelCApi::Free(h);
}

// The engine is built straight from two holders and issued as a handle. A residual call on it
// fails with 5, and writing its error does not create the missing fixed folder.
TEST_F(CApiTest, FixedFolderIsNeverCreated) {
  const auto missing = fixed / "absent";
  ErrorFiles::SetFixedFolderForTesting(missing);
  ScopedSettings async{{"QUORVEL_DEAGE_ASYNC", std::nullopt}};
  auto main = HolderBuilder::BuildMainHolder(*factory, "");
  auto infer = HolderBuilder::BuildInferHolder(*factory, "", "");
  void* h = HandleRegistry::Issue(std::make_shared<AsyncDeageEngine>(main, infer));
  EXPECT_EQ(
      QuorvelCApi::ProcessResidual(h, in.data(), W, H, &params, deaged.data(), aligned.data(), bias, &valid),
      5);
  EXPECT_FALSE(std::filesystem::exists(missing));
  QuorvelCApi::Free(h);
}

// Builds an asynchronous engine over both holders and issues a handle for it. The frame step is
// replaced by a recorder. For each call it keeps the pipeline, the frame's pixel array, the
// Younger value and the residual triple, then returns the frame unchanged.
class AsyncHandleTest : public CApiTest {
 protected:
  void SetUp() override {
    CApiTest::SetUp();
    main = HolderBuilder::BuildMainHolder(*factory, "");
    infer = HolderBuilder::BuildInferHolder(*factory, "", "");
    engine = std::make_shared<AsyncDeageEngine>(main, infer);
    handle = HandleRegistry::Issue(engine);
    QuorvelCApi::SetFrameStepForTesting(
        [this](QuorvelPipeline& p, const RgbImage& frame, const ParameterBundle& b, const ResidualTriple& t) {
          seen.push_back({&p, frame.Pixels(), b.Younger, t});
          return frame;
        });
  }
  struct Seen {
    QuorvelPipeline* pipeline;
    PixelArray pixels;
    double younger;
    ResidualTriple triple;
  };
  std::shared_ptr<PipelineHolder> main, infer;
  std::shared_ptr<AsyncDeageEngine> engine;
  void* handle = nullptr;
  std::vector<Seen> seen;
};

// Before anything is published, all three parts of the triple the step receives are null, and the
// step runs on the main holder's pipeline.
TEST_F(AsyncHandleTest, SubmitsTheFrameAndComposesTheLatestTriple) {
  params.Younger = 0.7;
  ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].triple.deaged || seen[0].triple.aligned || seen[0].triple.bias);
  EXPECT_EQ(seen[0].pipeline, &PipelineHolder::Use(*main).Pipeline());

  // The worker gets the very pixel array the main pipeline processed, never a copy.
  const auto pending = engine->TakePending();
  // Compares the shared pointers themselves, so the pending frame is the same array the step saw.
  EXPECT_EQ(pending.frame, seen[0].pixels);
  EXPECT_EQ(*pending.frame, in);
  EXPECT_EQ(pending.width, W);
  EXPECT_EQ(pending.height, H);
  EXPECT_EQ(pending.strength, 0.7);

  ResidualTriple t{std::make_shared<const std::vector<uint8_t>>(R, 9),
                   std::make_shared<const std::vector<uint8_t>>(R, 8),
                   std::make_shared<const std::vector<double>>(3, 0.1)};
  // After Publish, the next Process hands the step these exact shared buffers.
  engine->Publish(t);
  ASSERT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].triple.deaged, t.deaged);
  EXPECT_EQ(seen[1].triple.aligned, t.aligned);
  EXPECT_EQ(seen[1].triple.bias, t.bias);
  QuorvelCApi::Free(handle);
}

// Both residual entry points refuse an asynchronous handle with status 5. They write their message
// to the fixed error file, not the process file, and leave valid and out untouched.
TEST_F(AsyncHandleTest, ResidualEntryPointsFailWithStatus5) {
  EXPECT_EQ(QuorvelCApi::ProcessResidual(handle, in.data(), W, H, &params, deaged.data(), aligned.data(),
                                         bias, &valid),
            5);
  EXPECT_EQ(valid, 7);
  const std::string text = ReadFile(FixedFile()).value_or("");
  EXPECT_NE(text.find("quorvel_process_residual needs a synchronous handle"), std::string::npos) << text;

  EXPECT_EQ(QuorvelCApi::ComposeCached(handle, in.data(), W, H, &params, deaged.data(), aligned.data(), bias,
                                       out.data()),
            5);
  EXPECT_NE(ReadFile(FixedFile()).value_or("").find("quorvel_compose_cached"), std::string::npos);
  EXPECT_EQ(out, std::vector<uint8_t>(N, 0xAB));
  EXPECT_FALSE(ReadFile(ProcessFile()));
  QuorvelCApi::Free(handle);
}

// Free releases the inference-only holder before the main one. made[5] is the inference-only
// holder's detector, listed twice in that holder, so it is released twice.
TEST_F(AsyncHandleTest, FreeReleasesTheInferenceHolderThenTheMainHolder) {
  QuorvelCApi::Free(handle);
  EXPECT_TRUE(infer->Disposed());
  EXPECT_TRUE(main->Disposed());
  EXPECT_EQ(*factory->disposals,
            (std::vector<std::string>{"blazeface.onnx", "blazeface.onnx", "facemesh_fp16.onnx",
                                      "facedeage_fp16.onnx", "blazeface.onnx", "blazeface.onnx",
                                      "facemesh_fp16.onnx", "facedeage_fp16.onnx", "faceparsing_fp16.onnx",
                                      "hairmatte.onnx"}));
  // The first four releases are the inference-only holder's own backends.
  EXPECT_EQ(factory->made[5]->disposeCount, 2);
  EXPECT_EQ(QuorvelCApi::Process(handle, in.data(), W, H, &params, out.data()), 3);
}

// A call that resolved the handle before a free keeps the objects alive but finds them released.
TEST_F(CApiTest, CallAfterReleaseOfAResolvedHolderFailsCleanly) {
  // The resolved target keeps the holder object alive after Free, but Use on it throws because the
  // holder has been released.
  void* h = QuorvelCApi::Init("", nullptr);
  auto target = HandleRegistry::Resolve(h);
  ASSERT_TRUE(target);
  QuorvelCApi::Free(h);
  auto holder = std::get<std::shared_ptr<PipelineHolder>>(*target);
  EXPECT_THROW({ PipelineHolder::Use use(*holder); }, Quorvel::Core::InvalidOperationError);
}

// Every call returns the same pointer. The byte at index 6 is the terminator, so the text is
// exactly six characters long.
TEST(CApiVersion, SameAddressAndText) {
  const char* a = QuorvelCApi::Version();
  EXPECT_EQ(a, QuorvelCApi::Version());
  EXPECT_STREQ(a, "v0.5.8");
  EXPECT_EQ(a[6], '\0');
}

// Frames of kept sizes in turn (two shapes of one length among them), each copied into and out of arrays an
// earlier frame left full of other bytes: the step sees exactly the caller's frame and the caller gets
// exactly the step's result, with nothing written past it.
TEST_F(CApiTest, FramesInTurnCarryNothingOfEarlierOnes) {
  void* h = QuorvelCApi::Init("", nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> seen;
  QuorvelCApi::SetFrameStepForTesting(
      [&seen](auto&, const RgbImage& frame, const ParameterBundle&, const ResidualTriple&) -> RgbImage {
        seen.assign(frame.Bytes().begin(), frame.Bytes().end());
        std::vector<uint8_t> inverted(seen.size());
        for (size_t i = 0; i < seen.size(); ++i) inverted[i] = static_cast<uint8_t>(255 - seen[i]);
        return RgbImage(frame.Width(), frame.Height(), std::move(inverted));
      });
  struct Size {
    int w, h;
  };
  // 160x150 and 200x120 both come to 72000 bytes. 161x151 is close to 160x150 but not equal in
  // length. 160x150 is repeated after other sizes.
  const Size sizes[] = {{160, 150}, {200, 120}, {161, 151}, {160, 150}, {1280, 720}};
  uint8_t stale = 0;
  for (const Size s : sizes) {
    const size_t n = size_t(s.w) * s.h * 3;
    {
      std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
      // Before each frame, kKept pool buffers of exactly this frame's length are filled with the
      // stale byte and let go when the block ends. The stale byte alternates between 0 and 0xFF,
      // so a byte carried over from an earlier frame would show.
      for (size_t i = 0; i < Quorvel::Core::Imaging::PixelPool::kKept; ++i) {
        held.push_back(Quorvel::Core::Imaging::PixelPool::Take(n));
        std::memset(held.back()->data(), stale, n);
      }
      stale = static_cast<uint8_t>(stale ^ 0xFF);
    }
    std::vector<uint8_t> frame(n);
    // The width is part of the pattern, so the two 72000-byte frames hold different bytes.
    for (size_t i = 0; i < n; ++i) frame[i] = static_cast<uint8_t>((i * 31 + s.w) >> 2);
    // One extra byte after the frame keeps 0xAB and must still hold it after the call, so any
    // write past the end shows.
    std::vector<uint8_t> result(n + 1, 0xAB);
    ASSERT_EQ(QuorvelCApi::Process(h, frame.data(), s.w, s.h, &params, result.data()), 0);
    EXPECT_EQ(seen, frame) << s.w << "x" << s.h;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(result[i], 255 - frame[i]) << s.w << "x" << s.h << " at " << i;
    EXPECT_EQ(result[n], 0xAB) << s.w << "x" << s.h;
  }
  QuorvelCApi::Free(h);
}
