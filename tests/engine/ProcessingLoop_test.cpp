// The processing loop with the capture thread over a fake camera and a stub face library (out = 255 - in,
// status from the FoldSoften slider), checking what reaches the preview, the frame bus and OriginalFrame.
#include "engine/ProcessingLoop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/FaceLibrary.h"
#include "engine/ParamsFromBlock.h"
#include "engine/Resampler.h"
#include "engine/SharedSections.h"
#include "engine/capture/CaptureThread.h"
#include "engine/capture/FrameHandOver.h"
#include "platform/loader/DynamicLibrary.h"
#include "support/FakeCameraSystem.h"
#include "support/SectionObjects.h"
#include "support/TempDir.h"

namespace {

using namespace Quorvel::Engine;
using Quorvel::Platform::SharedMemory;
using namespace QuorvelTest;

constexpr uint32_t kWidth = 8, kHeight = 6;  // capture and processing size (DS 1)
constexpr int32_t kStride = kWidth * 4;

int32_t ReadInt(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
void WriteInt(uint8_t* at, int32_t v) {
  std::memcpy(at, &v, 4);
}
void WriteSlider(ParamSection& s, size_t slot, double v) {
  std::memcpy(s.Data() + Layout::ParamBlockOffset + Layout::BlockSliders + 8 * slot, &v, 8);
}

// The RGB24 frame the capture thread makes of MakeRgb32Frame(kWidth, kHeight, kStride, seed).
std::vector<uint8_t> CapturedFrame(uint8_t seed) {
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = rgb.data() + (size_t{y} * kWidth + x) * 3;
      p[0] = static_cast<uint8_t>(x + y + seed);
      p[1] = static_cast<uint8_t>(y + seed);
      p[2] = static_cast<uint8_t>(x + seed);
    }
  return rgb;
}
std::vector<uint8_t> Inverted(std::vector<uint8_t> v) {
  for (auto& b : v) b = static_cast<uint8_t>(255 - b);
  return v;
}
std::vector<uint8_t> FramePixels(const uint8_t* frameBus) {
  const size_t n = size_t(ReadInt(frameBus + 4)) * size_t(ReadInt(frameBus + 8)) * 3;
  return {frameBus + 12, frameBus + 12 + n};
}

// Checks a 2x upscale of `source` without restating the resampler: even destination pixels are source
// pixels, odd ones the truncated mean of their two (or four) neighbours.
void ExpectDoubled(const std::vector<uint8_t>& source, const std::vector<uint8_t>& published) {
  ASSERT_EQ(published.size(), source.size() * 4);
  auto src = [&](uint32_t x, uint32_t y, int c) { return source[(size_t{y} * kWidth + x) * 3 + c]; };
  auto dst = [&](uint32_t x, uint32_t y, int c) { return published[(size_t{y} * kWidth * 2 + x) * 3 + c]; };
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst(2 * x, 2 * y, c), src(x, y, c)) << x << "," << y;
  // (1, 0) lies halfway between source (0, 0) and (1, 0); the last column repeats the last source column.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(dst(1, 0, c), static_cast<uint8_t>((src(0, 0, c) + src(1, 0, c)) / 2));
    EXPECT_EQ(dst(2 * kWidth - 1, 0, c), src(kWidth - 1, 0, c));
  }
}

class ProcessingLoopTest : public ::testing::Test {
 protected:
  const std::string suffix = "loop" + std::to_string(::getpid());
  SectionNames names = SectionNames::WithSuffix(suffix);
  std::optional<ParamSection> section;
  std::optional<FaceLibrary> face;

  void SetUp() override {
    SharedMemory::Remove(names.paramSection);
    SharedMemory::Remove(names.frameBus);
    auto opened = ParamSection::CreateOrOpen(names.paramSection);
    ASSERT_TRUE(opened.section);
    section.emplace(std::move(*opened.section));
    ASSERT_TRUE(section->WriteDefaults());
    std::string error;
    face = FaceLibrary::Load(QUORVEL_STUB_FACE, error);
    ASSERT_TRUE(face) << error;
  }
  void TearDown() override {
    SharedMemory::Remove(names.paramSection);
    SharedMemory::Remove(names.frameBus);
  }
  QuorvelParams LastParams() {
    QuorvelParams p{};
    std::string error;
    auto lib = Quorvel::Platform::DynamicLibrary::Load(QUORVEL_STUB_FACE, error);
    lib->Function<void (*)(QuorvelParams*)>("stub_last_params")(&p);
    return p;
  }
};

TEST_F(ProcessingLoopTest, PublishesFramesFromTheCameraIntoBothSections) {
  void* handle = face->Init()("models", "");
  ASSERT_NE(handle, nullptr);
  auto handOver = std::make_shared<FrameHandOver>(size_t{kWidth} * kHeight * 3);

  // Each read waits until the loop has taken the previous frame, so that no frame is overwritten.
  FakeCameraSystem cameras;
  auto device = cameras.AddDevice("Cam");
  constexpr int kFrames = 4;
  for (int k = 1; k <= kFrames; ++k) {
    FakeRead read = FakeRead::Frame(MakeRgb32Frame(kWidth, kHeight, kStride, static_cast<uint8_t>(10 * k)));
    read.Before = [handOver] {
      for (int i = 0; i < 10000 && handOver->HasNewFrame(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    device->Reads.push_back(std::move(read));
  }
  const CaptureGeometry geometry{kWidth, kHeight, kStride, 1, kWidth, kHeight};
  char textDir[] = "/tmp/quorvel_loop_XXXXXX";
  ASSERT_NE(::mkdtemp(textDir), nullptr);

  FrameBusLink frameBus(names.frameBus);
  std::ostringstream out;
  ProcessingLoop loop(*handOver, face->Process(), handle, *section, frameBus,
                      LoopSizes{kWidth, kHeight, kWidth * 2, kHeight * 2, true}, out);

  // Frame 1: distinct slider values; slot 28 NaN; slot 37 asks for the unprocessed frame.
  for (size_t k = 0; k < Layout::SliderCount; ++k) WriteSlider(*section, k, 0.01 * double(k + 1));
  WriteSlider(*section, 28, std::numeric_limits<double>::quiet_NaN());
  WriteSlider(*section, 37, 0.51);
  std::memcpy(section->Data() + Layout::ParamBlockOffset + Layout::BlockYounger, "\0\0\0\0\0\0\xe8\x3f",
              8);  // 0.75

  std::optional<SharedMemory> bus;
  const uint8_t* preview = section->Data();
  const uint8_t* original = section->Data() + Layout::OriginalFrameOffset;
  uint64_t seen = 0;
  auto afterFrame = [&](uint64_t frame) {
    const auto input = CapturedFrame(static_cast<uint8_t>(10 * frame));
    EXPECT_EQ(ReadInt(preview), static_cast<int32_t>(frame));
    EXPECT_EQ(ReadInt(preview + 4), int32_t(kWidth * 2));
    EXPECT_EQ(ReadInt(preview + 8), int32_t(kHeight * 2));
    switch (frame) {
      case 1: {
        ExpectDoubled(Inverted(input), FramePixels(preview));
        const QuorvelParams p = LastParams();
        EXPECT_EQ(p.SkinSmoothing, 0.01);
        EXPECT_EQ(p.HairColorAmt, 0.25);
        EXPECT_EQ(p.Younger, 0.75);
        EXPECT_EQ(p.UnderEye, 0.26);
        EXPECT_EQ(p.FoldSoften, 0.27);
        EXPECT_EQ(p.JawlineBoost, std::numeric_limits<int32_t>::min());
        EXPECT_EQ(p.Relight, 0.30);
        EXPECT_EQ(p.Warmth, 0.31);
        EXPECT_EQ(p.Enabled, 1);
        EXPECT_EQ(p.EyeEnlargeRt, 0.32);
        EXPECT_EQ(p.YoungerSharpness, 0.33);
        EXPECT_EQ(p.YoungerSmoothness, 0.36);
        EXPECT_EQ(p.Reserved0, 0);
        EXPECT_EQ(p.Reserved1, 0);
        EXPECT_EQ(p.Reserved2, 0.0);
        EXPECT_EQ(p.Reserved3, 0.0);
        ExpectDoubled(input, FramePixels(original - 4));  // OriginalFrame has no counter before its size
        EXPECT_EQ(out.str(), "");
        // The virtual camera appears; the next frame fails in the library.
        bus = SharedMemory::Open(names.frameBus, Layout::FrameBusSize);
        EXPECT_FALSE(bus);
        bus = SharedMemory::CreateOrOpen(names.frameBus, Layout::FrameBusSize).memory;
        ASSERT_TRUE(bus);
        WriteSlider(*section, 26, 5.0);
        std::memset(section->Data() + Layout::OriginalFrameOffset, 0, 8);
        break;
      }
      case 2:
        // Status 5: the camera frame goes out unprocessed, and OriginalFrame stays untouched.
        ExpectDoubled(input, FramePixels(preview));
        EXPECT_EQ(ReadInt(bus->Data()), 1);
        EXPECT_EQ(FramePixels(bus->Data()), FramePixels(preview));
        EXPECT_EQ(ReadInt(original), 0);
        WriteSlider(*section, 26, 0.0);
        break;
      case 3:
        ExpectDoubled(Inverted(input), FramePixels(preview));
        EXPECT_EQ(ReadInt(bus->Data()), 2);
        EXPECT_EQ(FramePixels(bus->Data()), FramePixels(preview));
        ExpectDoubled(input, FramePixels(original - 4));
        // Processing switched off: the request needs it on.
        WriteInt(section->Data() + Layout::ParamBlockOffset, 0);
        std::memset(section->Data() + Layout::OriginalFrameOffset, 0, 8);
        break;
      case 4:
        EXPECT_EQ(LastParams().Enabled, 0);
        EXPECT_EQ(ReadInt(original), 0);
        EXPECT_EQ(ReadInt(bus->Data()), 3);
        break;
    }
  };
  auto activated = cameras.Activate(cameras.EnumerateDevices().at(0));
  ASSERT_TRUE(activated.Reader);
  const auto capture = CaptureThread::Start(std::move(activated.Reader), geometry, textDir, handOver);
  loop.Run([&] {
    if (loop.FramesProcessed() != seen) afterFrame(seen = loop.FramesProcessed());
    return seen == kFrames || ::testing::Test::HasFatalFailure();
  });

  EXPECT_EQ(out.str(), "engine: connected to MF virtual-camera frame bus\n");
  EXPECT_TRUE(capture.WaitForEnd(std::chrono::seconds(10)));  // the script ran out: end of stream
  EXPECT_EQ(capture.Stats().FramesHandedOver, kFrames);
  std::filesystem::remove_all(textDir);
}

TEST_F(ProcessingLoopTest, WithoutResamplingPublishesTheLibraryOutputExactly) {
  void* handle = face->Init()("models", "");
  FrameHandOver handOver(size_t{kWidth} * kHeight * 3);
  FrameBusLink frameBus(names.frameBus);
  std::ostringstream out;
  ProcessingLoop loop(handOver, face->Process(), handle, *section, frameBus,
                      LoopSizes{kWidth, kHeight, kWidth, kHeight, false}, out);
  EXPECT_FALSE(loop.RunOnce());  // nothing handed over yet

  auto frame = CapturedFrame(3);
  handOver.Offer(frame);
  WriteSlider(*section, 37, 0.5);  // exactly 0.5 is no request
  ASSERT_TRUE(loop.RunOnce());
  EXPECT_EQ(FramePixels(section->Data()), Inverted(CapturedFrame(3)));
  EXPECT_EQ(ReadInt(section->Data() + Layout::OriginalFrameOffset), 0);

  frame = CapturedFrame(4);
  handOver.Offer(frame);
  WriteSlider(*section, 37, 0.51);
  ASSERT_TRUE(loop.RunOnce());
  EXPECT_EQ(ReadInt(section->Data()), 2);
  EXPECT_EQ(FramePixels(section->Data() + Layout::OriginalFrameOffset - 4), CapturedFrame(4));
  EXPECT_EQ(out.str(), "");  // no frame bus, no message
}

// A clock for the loop: each library call lasts 3 ms for the first 120 calls, then 1.5 ms.
double FakeClock() {
  static int reading = 0;
  const int call = reading / 2;
  const double start = 10.0 * call;
  const double length = call < 120 ? 3.0 : 1.5;
  return reading++ % 2 == 0 ? start : start + length;
}

TEST_F(ProcessingLoopTest, ProcessingTimeIsTheMeanOfEachRunOf120Calls) {
  void* handle = face->Init()("models", "");
  FrameHandOver handOver(size_t{kWidth} * kHeight * 3);
  FrameBusLink frameBus(names.frameBus);
  std::ostringstream out;
  ProcessingLoop loop(handOver, face->Process(), handle, *section, frameBus,
                      LoopSizes{kWidth, kHeight, kWidth, kHeight, false}, out);
  loop.UseClock(&FakeClock);
  auto frame = CapturedFrame(1);
  // 120 calls of 3 ms: 360 / 120; the next 120 of 1.5 ms: 180 / 120, counted from zero again.
  const struct {
    int calls;
    double expected;
  } steps[] = {{119, 0.0}, {1, 3.0}, {119, 3.0}, {1, 1.5}};
  for (const auto& step : steps) {
    for (int k = 0; k < step.calls; ++k) {
      handOver.Offer(frame);
      ASSERT_TRUE(loop.RunOnce());
    }
    EXPECT_EQ(handOver.ProcessingMs(), step.expected) << loop.FramesProcessed();
  }
}

// A peer cuts the sections short while the engine runs: touching the lost pages would end the engine.
TEST_F(ProcessingLoopTest, SurvivesSectionsCutShort) {
  void* handle = face->Init()("models", "");
  FrameHandOver handOver(size_t{kWidth} * kHeight * 3);
  FrameBusLink frameBus(names.frameBus);
  auto bus = SharedMemory::CreateOrOpen(names.frameBus, Layout::FrameBusSize).memory;
  ASSERT_TRUE(bus);
  std::ostringstream out, err;
  ProcessingLoop loop(handOver, face->Process(), handle, *section, frameBus,
                      LoopSizes{kWidth, kHeight, kWidth, kHeight, false}, out, err);
  auto cut = [](const std::string& name, off_t size) { ASSERT_TRUE(ResizeSectionObject(name, size)); };
  auto runFrame = [&](uint8_t seed) {
    auto frame = CapturedFrame(seed);
    handOver.Offer(frame);
    ASSERT_TRUE(loop.RunOnce());
  };
  runFrame(1);
  EXPECT_EQ(ReadInt(bus->Data()), 1);

  // The frame bus cut short counts as gone; grown again, it is picked up again, as often as that happens,
  // and announced only the first time.
  for (int32_t round = 0; round < 5; ++round) {
    cut(names.frameBus, 4096);
    runFrame(2);
    EXPECT_EQ(ReadInt(bus->Data()), 1 + round);
    cut(names.frameBus, Layout::FrameBusSize);
    runFrame(3);
    EXPECT_EQ(ReadInt(bus->Data()), 2 + round);
    EXPECT_EQ(FramePixels(bus->Data()), Inverted(CapturedFrame(3)));
  }
  EXPECT_EQ(ReadInt(section->Data()), 11);

  // The parameter section cut short: frames still reach the frame bus with the last sliders read,
  // and the cut is reported once.
  cut(names.paramSection, 4096);
  runFrame(4);
  runFrame(5);
  EXPECT_EQ(ReadInt(bus->Data()), 8);
  EXPECT_EQ(FramePixels(bus->Data()), Inverted(CapturedFrame(5)));
  EXPECT_EQ(err.str(),
            "engine: param section was cut short; previews and slider reads pause until it is whole again\n");
  EXPECT_EQ(out.str(), "engine: connected to MF virtual-camera frame bus\n");
}

// A stand-in library call during which a peer cuts the object `cutDuringCall` names to `cutTo` bytes:
// after the loop's size check and before its copies. The frame comes out unchanged.
std::string cutDuringCall;
off_t cutTo = 4096;
int CuttingProcess(void*, const uint8_t* rgb, int width, int height, const QuorvelParams*, uint8_t* out) {
  if (!cutDuringCall.empty()) {
    if (!ResizeSectionObject(cutDuringCall, cutTo)) std::abort();
    cutDuringCall.clear();
  }
  std::memcpy(out, rgb, size_t(width) * size_t(height) * 3);
  return 0;
}

// The loop over CuttingProcess with a frame bus, publishing at 64x48 (9,216 bytes): the pixels reach past
// the page that a cut object keeps. The unprocessed frame is asked for.
// Either form of parameter section: a POSIX object, or a file in a private runtime folder.
class CuttingLoopTest : public ProcessingLoopTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      names = SectionNames::WithSuffix(suffix, runtime.Path().string());
    }
    ProcessingLoopTest::SetUp();
    bus = SharedMemory::CreateOrOpen(names.frameBus, Layout::FrameBusSize).memory;
    ASSERT_TRUE(bus);
    WriteSlider(*section, 37, 1.0);
  }
  QuorvelTest::TempDir runtime;
  FrameHandOver handOver{size_t{kWidth} * kHeight * 3};
  FrameBusLink frameBus{names.frameBus};
  std::optional<SharedMemory> bus;
  std::ostringstream out, err;
  std::optional<ProcessingLoop> loopHolder;
  ProcessingLoop& Loop() {
    if (!loopHolder)
      loopHolder.emplace(handOver, &CuttingProcess, nullptr, *section, frameBus,
                         LoopSizes{kWidth, kHeight, 64, 48, true}, out, err);
    return *loopHolder;
  }
};

TEST_P(CuttingLoopTest, SectionCutShortDuringTheCallFailsOnlyTheCopiesIntoIt) {
  ProcessingLoop& loop = Loop();
  // OriginalFrame lies past the cut as well.
  auto grow = [](const std::string& name, size_t size) {
    ASSERT_TRUE(ResizeSectionObject(name, static_cast<off_t>(size)));
  };
  auto runFrame = [&](uint8_t seed, const std::string& cut) {
    cutDuringCall = cut;
    cutTo = 4096;
    auto frame = CapturedFrame(seed);
    handOver.Offer(frame);
    ASSERT_TRUE(loop.RunOnce());
  };
  auto busSequence = [&] { return ReadInt(bus->Data()); };

  runFrame(1, "");
  EXPECT_EQ(busSequence(), 1);
  EXPECT_EQ(err.str(), "");

  // The parameter section: no preview, reported; the frame still reaches the frame bus.
  runFrame(2, names.paramSection);
  EXPECT_EQ(busSequence(), 2);
  EXPECT_EQ(ReadInt(section->Data()), 1);  // the preview's count, on the page that is left
  EXPECT_EQ(err.str(),
            "engine: param section was cut short; previews and slider reads pause until it is whole again\n");
  grow(names.paramSection, Layout::ParamSectionSize);

  // The frame bus: this frame is lost to it, and it counts as absent while it is short.
  runFrame(3, names.frameBus);
  EXPECT_EQ(busSequence(), 2);
  runFrame(4, "");
  EXPECT_EQ(busSequence(), 2);
  grow(names.frameBus, Layout::FrameBusSize);
  runFrame(5, "");
  EXPECT_EQ(busSequence(), 3);
  EXPECT_EQ(ReadInt(bus->Data() + 4), 64);
  EXPECT_EQ(loop.FramesProcessed(), 5u);
  EXPECT_EQ(err.str(),
            "engine: param section was cut short; previews and slider reads pause until it is whole again\n");
  EXPECT_EQ(out.str(), "engine: connected to MF virtual-camera frame bus\n");
}

// Cut just before the unprocessed-frame block, the section still takes the preview and the block read:
// only the copy of the unprocessed frame reaches lost pages, and it alone must fail.
TEST_P(CuttingLoopTest, SectionCutAtTheUnprocessedFrameFailsOnlyThatCopy) {
  ProcessingLoop& loop = Loop();
  uint8_t* original = section->Data() + Layout::OriginalFrameOffset;
  WriteInt(original, -1);
  WriteInt(original + 4, -1);

  cutDuringCall = names.paramSection;
  cutTo = static_cast<off_t>(Layout::OriginalFrameOffset);
  auto frame = CapturedFrame(1);
  handOver.Offer(frame);
  ASSERT_TRUE(loop.RunOnce());

  EXPECT_EQ(ReadInt(section->Data()), 1);  // the preview went in whole
  EXPECT_EQ(ReadInt(section->Data() + 4), 64);
  EXPECT_EQ(ReadInt(bus->Data()), 1);
  EXPECT_EQ(err.str(),
            "engine: param section was cut short; previews and slider reads pause until it is whole again\n");
  // The size is written after the pixels, so a reader never sees the size of a frame that is not there;
  // bytes past the cut read as zero on the page that is left.
  EXPECT_EQ(ReadInt(original), 0);
  EXPECT_EQ(ReadInt(original + 4), 0);

  // Grown again, the next request is served.
  ASSERT_TRUE(ResizeSectionObject(names.paramSection, static_cast<off_t>(Layout::ParamSectionSize)));
  frame = CapturedFrame(2);
  handOver.Offer(frame);
  ASSERT_TRUE(loop.RunOnce());
  EXPECT_EQ(ReadInt(original), 64);
  EXPECT_EQ(ReadInt(original + 4), 48);
}

INSTANTIATE_TEST_SUITE_P(BothForms, CuttingLoopTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FileInRuntimeFolder" : "PosixObject"; });

TEST_F(ProcessingLoopTest, RefusesSizesThatDoNotFit) {
  FrameHandOver handOver(size_t{kWidth} * kHeight * 3);
  FrameBusLink frameBus(names.frameBus);
  std::ostringstream out;
  auto make = [&](LoopSizes sizes) {
    ProcessingLoop loop(handOver, face->Process(), nullptr, *section, frameBus, sizes, out);
  };
  EXPECT_THROW(make({kWidth, kHeight, kWidth * 2, kHeight, false}), std::invalid_argument);
  EXPECT_THROW(make({kWidth, kHeight * 2, kWidth, kHeight * 2, true}), std::invalid_argument);
  EXPECT_THROW(make({kWidth, kHeight, 1921, 1080, true}), std::invalid_argument);
  EXPECT_NO_THROW(make({kWidth, kHeight, 1920, 1080, true}));
}

TEST(ParamsFromBlock, JawlineBoostTruncatesAndNeverConvertsOutOfRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double slider;
    int32_t expected;
  } cases[] = {{0.7, 0},
               {1.0, 1},
               {-1.5, -1},
               {2147483647.9, 2147483647},
               {-2147483648.9, INT32_MIN},
               {2147483648.0, INT32_MIN},
               {1e300, INT32_MIN},
               {-inf, INT32_MIN},
               {nan, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(JawlineBoostFromSlider(c.slider), c.expected) << c.slider;
}

TEST(ParamsFromBlock, EverySliderSlotFeedsItsField) {
  ParamBlock block;
  block.enabled = 1;
  block.younger = 0.75;
  for (size_t k = 0; k < Layout::SliderCount; ++k) block.sliders[k] = 100.0 + double(k);
  const QuorvelParams p = ParamsFromBlock(block);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  auto doubleAt = [&](size_t offset) {
    double v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  };
  // Slots 0 to 24 fill the first 25 fields in order, then the named slots their fields.
  for (size_t k = 0; k <= 24; ++k) EXPECT_EQ(doubleAt(8 * k), 100.0 + double(k)) << "slot " << k;
  const struct {
    size_t offset;
    double expected;
  } fields[] = {{200, 0.75},  {208, 125.0}, {216, 126.0}, {232, 129.0}, {240, 130.0},
                {256, 131.0}, {264, 132.0}, {272, 0.0},   {280, 0.0},   {288, 135.0}};
  for (const auto& f : fields) EXPECT_EQ(doubleAt(f.offset), f.expected) << "offset " << f.offset;
  EXPECT_EQ(p.Reserved0, 0);
  EXPECT_EQ(p.JawlineBoost, 128);
  EXPECT_EQ(p.Enabled, 1);
  EXPECT_EQ(p.Reserved1, 0);
}

TEST(ParamsFromBlock, EnabledAndOriginalFrameRequest) {
  ParamBlock block;
  block.enabled = -7;
  block.sliders[37] = 0.51;
  EXPECT_EQ(ParamsFromBlock(block).Enabled, 1);
  EXPECT_TRUE(WantsOriginalFrame(block));
  block.sliders[37] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(WantsOriginalFrame(block));
  block.sliders[37] = 0.9;
  block.enabled = 0;
  EXPECT_EQ(ParamsFromBlock(block).Enabled, 0);
  EXPECT_FALSE(WantsOriginalFrame(block));
}

}  // namespace
