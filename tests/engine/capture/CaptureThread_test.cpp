/*
 * Tests capture_loop: it reads samples until the end of the stream, converts RGB32 to RGB24,
 * downscales, and offers each frame to a FrameHandOver while counting outcomes in CaptureStats.
 * Every 60 frames it rewrites engine_timing.txt. It also covers CaptureThread, which runs the same
 * loop on its own thread, and the buffer swapping of FrameHandOver. Each test scripts
 * device_->Reads on a fake device. A scripted read's Before callback runs before that read, so a
 * test can act while the loop is still running.
 */
#include "engine/capture/CaptureThread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "engine/capture/FrameConversion.h"
#include "support/FakeCameraSystem.h"

namespace {

using namespace Quorvel::Engine;
using namespace QuorvelTest;
namespace fs = std::filesystem;

class CaptureLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_capture_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    device_ = cameras_.AddDevice("Cam");
    // The fake device has no modes, yet activating it still gives a reader that the loop can use
    // directly.
    reader_ = cameras_.Activate(cameras_.EnumerateDevices()[0]).Reader;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string TimingFile() const {
    std::ifstream f(folder_ / "engine_timing.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The processed frame the loop should hand over for a MakeRgb32Frame sample.
  static std::vector<uint8_t> Expected(const CaptureGeometry& g, const std::vector<uint8_t>& sample) {
    std::vector<uint8_t> capture(g.CaptureBytes()), out(g.ProcessingBytes());
    EXPECT_TRUE(ConvertRgb32ToRgb24(sample, g, capture));
    EXPECT_TRUE(DownscaleFrame(capture, g, out));
    return out;
  }

  fs::path folder_;
  FakeCameraSystem cameras_;
  std::shared_ptr<FakeDeviceState> device_;
  std::unique_ptr<Quorvel::Platform::Camera::ICameraReader> reader_;
};

TEST_F(CaptureLoopTest, OnlyTheNewestFrameWaits) {
  // The fields are capture width, capture height, stride, downscale, processing width and
  // processing height.
  const CaptureGeometry g{6, 4, 6 * 4, 1, 6, 4};
  FrameHandOver handOver(g.ProcessingBytes());
  // The last argument fills each frame differently, so the test can tell which one was handed
  // over.
  const auto f1 = MakeRgb32Frame(6, 4, g.Stride, 1), f2 = MakeRgb32Frame(6, 4, g.Stride, 2),
             f3 = MakeRgb32Frame(6, 4, g.Stride, 3), f4 = MakeRgb32Frame(6, 4, g.Stride, 4);
  std::vector<uint8_t> input(g.ProcessingBytes());
  bool tookInBetween = false;
  device_->Reads = {FakeRead::Frame(f1), FakeRead::Frame(f2), FakeRead::Frame(f3), FakeRead::Frame(f4)};
  // The main thread takes a frame while the fourth sample is being read: it gets the third.
  device_->Reads[3].Before = [&] {
    EXPECT_TRUE(handOver.HasNewFrame());
    tookInBetween = handOver.Take(input);
    EXPECT_FALSE(handOver.HasNewFrame());
  };
  const CaptureStats stats = capture_loop(*reader_, g, folder_, handOver);
  ASSERT_TRUE(tookInBetween);
  EXPECT_EQ(input, Expected(g, f3));
  EXPECT_EQ(stats.Frames, 4);
  // Every offer counts as handed over, including the two frames overwritten before anyone took
  // them.
  EXPECT_EQ(stats.FramesHandedOver, 4);
  ASSERT_TRUE(handOver.Take(input));
  EXPECT_EQ(input, Expected(g, f4));
  // After the newest frame is taken nothing waits, so the same frame is never taken twice.
  EXPECT_FALSE(handOver.Take(input));
}

TEST_F(CaptureLoopTest, BottomUpSampleWithDownscale) {
  // A negative stride with 4 padding bytes per row describes a bottom-up sample.
  const CaptureGeometry g{8, 6, -(8 * 4 + 4), 2, 4, 2};  // 6 / 2 = 3 rows, made even: 2
  FrameHandOver handOver(g.ProcessingBytes());
  const auto sample = MakeRgb32Frame(8, 6, g.Stride);
  device_->Reads = {FakeRead::Frame(sample)};
  capture_loop(*reader_, g, folder_, handOver);
  std::vector<uint8_t> input(g.ProcessingBytes());
  ASSERT_TRUE(handOver.Take(input));
  // Output (x, y) averages capture rows 2y, 2y + 1 and columns 2x, 2x + 1 of the top-down image.
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Example for x = 1, y = 1: red averages 4, 5, 5 and 6, so (4 * 4 + 4) / 4 = 5.
      const uint8_t* p = &input[(y * 4 + x) * 3];
      EXPECT_EQ(p[0], (4 * (2 * x + 2 * y) + 4) / 4);  // red = column + row
      EXPECT_EQ(p[1], (4 * 2 * y + 2) / 4);            // green = row
      EXPECT_EQ(p[2], (4 * 2 * x + 2) / 4);            // blue = column
    }
  }
}

TEST_F(CaptureLoopTest, BadReadsAndShortSamplesAreSkipped) {
  const CaptureGeometry g{4, 4, 4 * 4, 1, 4, 4};
  FrameHandOver handOver(g.ProcessingBytes());
  auto good = MakeRgb32Frame(4, 4, g.Stride, 9);
  auto shortSample = good;
  // One byte below the size the geometry requires.
  shortSample.resize(RequiredSampleBytes(g) - 1);
  // The loop stops at EndOfStream, so the last good frame is never read, which gives 7 reads.
  device_->Reads = {
      FakeRead::Fail(),    FakeRead::NoSample(),  FakeRead::Unreadable(),  FakeRead::Frame(shortSample),
      FakeRead::Frame({}), FakeRead::Frame(good), FakeRead::EndOfStream(), FakeRead::Frame(good)};
  // The four arrivals are the unreadable sample, the short one, the empty one and the good one;
  // the failed read and the read with no sample do not count.
  const CaptureStats stats = capture_loop(*reader_, g, folder_, handOver);
  EXPECT_EQ(stats.FailedReads, 1);
  EXPECT_EQ(stats.EmptyReads, 1);
  EXPECT_EQ(stats.DroppedUnreadable, 1);
  // Both the one-byte-short sample and the empty one are dropped as short.
  EXPECT_EQ(stats.DroppedShort, 2);
  EXPECT_EQ(stats.FramesHandedOver, 1);
  EXPECT_EQ(stats.Frames, 4);  // every sample that arrived counts
  // The loop ended at the end of the stream and released every sample.
  EXPECT_EQ(device_->ReadCount, 7);
  EXPECT_EQ(device_->LiveSamples, 0);
  std::vector<uint8_t> input(g.ProcessingBytes());
  ASSERT_TRUE(handOver.Take(input));
  EXPECT_EQ(input, Expected(g, good));
}

TEST_F(CaptureLoopTest, TimingFileEverySixtyFrames) {
  // A 4x4 capture with DS 2 gives a 2x2 processing frame.
  const CaptureGeometry g{4, 4, 16, 2, 2, 2};
  FrameHandOver handOver(g.ProcessingBytes());
  const auto sample = MakeRgb32Frame(4, 4, 16);
  std::string after60, after119;
  for (int i = 0; i < 130; ++i) device_->Reads.push_back(FakeRead::Frame(sample));
  // Runs before the 60th read, when only 59 frames have passed, so no timing file exists yet.
  device_->Reads[59].Before = [&] { EXPECT_FALSE(fs::exists(folder_ / "engine_timing.txt")); };
  // Runs after frame 60 has written the file; the stored 12.34 ms appears only in the next write.
  device_->Reads[60].Before = [&] {
    after60 = TimingFile();
    handOver.StoreProcessingMs(12.34);
  };
  // Just before the 120th read the file still holds the line written at frame 60.
  device_->Reads[119].Before = [&] { after119 = TimingFile(); };
  capture_loop(*reader_, g, folder_, handOver);

  // procMs is 0.0 because nothing was stored before frame 60; cap and DS come from the geometry.
  const std::regex line60(R"(capFrames=60 readMs=\d+\.\d restMs=\d+\.\d procMs=0\.0 cap=4x4 DS=2\r\n)");
  EXPECT_TRUE(std::regex_match(after60, line60)) << after60;
  EXPECT_EQ(after119, after60);
  // Rewritten at 120, and kept as it is after the end of the stream.
  const std::string last = TimingFile();
  // 12.34 is printed with one decimal as 12.3; the 130 frames never reach 180, so the frame-120
  // line remains.
  const std::regex line120(R"(capFrames=120 readMs=\d+\.\d restMs=\d+\.\d procMs=12\.3 cap=4x4 DS=2\r\n)");
  EXPECT_TRUE(std::regex_match(last, line120)) << last;
}

// 61 frames cross the 60-frame mark once, which is enough to attempt a timing write.
TEST_F(CaptureLoopTest, TimingFileIsNeverWrittenThroughAPlantedLink) {
  const CaptureGeometry g{4, 4, 16, 1, 4, 4};
  FrameHandOver handOver(g.ProcessingBytes());
  const fs::path victim = folder_ / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "keep";
  fs::create_symlink(victim, folder_ / "engine_timing.txt");
  for (int i = 0; i < 61; ++i) device_->Reads.push_back(FakeRead::Frame(MakeRgb32Frame(4, 4, 16)));
  const CaptureStats stats = capture_loop(*reader_, g, folder_, handOver);
  EXPECT_EQ(stats.Frames, 61);  // the refused file does not stop the capture
  std::ifstream f(victim, std::ios::binary);
  std::stringstream content;
  content << f.rdbuf();
  EXPECT_EQ(content.str(), "keep");
  // The link is left in place rather than replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(folder_ / "engine_timing.txt"));
}

TEST_F(CaptureLoopTest, MismatchedGeometryIsRefused) {
  // 10 bytes differ from ProcessingBytes, 4 * 4 * 3 = 48, so the loop throws before any read.
  FrameHandOver handOver(10);
  EXPECT_THROW(capture_loop(*reader_, CaptureGeometry{4, 4, 16, 1, 4, 4}, folder_, handOver),
               std::invalid_argument);
  FrameHandOver handOver2(4 * 4 * 3);
  // A zero stride is refused even though the buffer size matches.
  EXPECT_THROW(capture_loop(*reader_, CaptureGeometry{4, 4, 0, 1, 4, 4}, folder_, handOver2),
               std::invalid_argument);
  EXPECT_EQ(device_->ReadCount, 0);
}

TEST_F(CaptureLoopTest, DetachedThreadRunsToTheEndOfTheStream) {
  const CaptureGeometry g{4, 4, 16, 1, 4, 4};
  // Shared because the thread and the test both hold the hand-over; the reader is moved into the
  // thread.
  auto handOver = std::make_shared<FrameHandOver>(g.ProcessingBytes());
  for (int i = 0; i < 5; ++i) device_->Reads.push_back(FakeRead::Frame(MakeRgb32Frame(4, 4, 16, 5)));
  auto thread = CaptureThread::Start(std::move(reader_), g, folder_, handOver);
  // True once the loop has ended within the timeout.
  ASSERT_TRUE(thread.WaitForEnd(std::chrono::minutes(1)));
  EXPECT_TRUE(thread.HasEnded());
  EXPECT_EQ(thread.Stats().Frames, 5);
  EXPECT_TRUE(handOver->HasNewFrame());
  // The thread released every sample it read.
  EXPECT_EQ(device_->LiveSamples, 0);
}

// Offer swaps the worker's vector with the internal buffer and Take swaps it out again, so the
// same storage travels from worker to reader without a copy.
TEST(FrameHandOver, SwapsWithoutCopying) {
  FrameHandOver handOver(3);
  std::vector<uint8_t> work = {1, 2, 3};
  const uint8_t* storage = work.data();
  handOver.Offer(work);
  EXPECT_EQ(work, (std::vector<uint8_t>{0, 0, 0}));  // the zero-filled hand-over buffer comes back
  std::vector<uint8_t> input(3);
  ASSERT_TRUE(handOver.Take(input));
  EXPECT_EQ(input.data(), storage);
  EXPECT_EQ(input, (std::vector<uint8_t>{1, 2, 3}));
  std::vector<uint8_t> wrong(2);
  // Both Offer and Take throw when the vector's size differs from the size given at construction.
  EXPECT_THROW(handOver.Offer(wrong), std::invalid_argument);
  EXPECT_THROW(handOver.Take(wrong), std::invalid_argument);
  // ProcessingMs reads 0 until StoreProcessingMs is called.
  EXPECT_EQ(handOver.ProcessingMs(), 0.0);
}

}  // namespace
