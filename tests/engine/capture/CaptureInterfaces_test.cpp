// The camera interfaces and their fake fit together.
#include <gtest/gtest.h>

#include "engine/capture/CameraStartup.h"
#include "engine/capture/CaptureThread.h"
#include "engine/capture/FrameHandOver.h"
#include "platform/camera/CameraSystem.h"
#include "platform/camera/PixelConversion.h"
#include "support/FakeCameraSystem.h"

namespace {

using namespace QuorvelTest;
namespace Cam = Quorvel::Platform::Camera;

TEST(FakeCameraSystem, ScriptsReadsAndReleasesSamples) {
  FakeCameraSystem cameras;
  auto device = cameras.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  // The script is a 3-byte frame, a failing read and a sample whose bytes cannot be read; reads
  // beyond the script report the end of the stream.
  device->Reads = {FakeRead::Frame({1, 2, 3}), FakeRead::Fail(), FakeRead::Unreadable()};
  auto activated = cameras.Activate(cameras.EnumerateDevices().at(0));
  ASSERT_TRUE(activated.Reader);
  auto& reader = *activated.Reader;
  {
    auto read = reader.ReadSample();
    ASSERT_TRUE(read.Sample);
    EXPECT_EQ(read.Sample->Bytes()->size(), 3u);
    // LiveSamples counts samples not yet released; it falls back to 0 once read leaves the scope.
    EXPECT_EQ(device->LiveSamples, 1);
  }
  EXPECT_EQ(device->LiveSamples, 0);
  // A failed read reports a negative status.
  EXPECT_LT(reader.ReadSample().Status, 0);
  EXPECT_FALSE(reader.ReadSample().Sample->Bytes());
  EXPECT_TRUE(reader.ReadSample().EndOfStream);
}

}  // namespace
