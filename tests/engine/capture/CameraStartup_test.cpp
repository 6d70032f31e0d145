/*
 * Exercises StartCamera end to end against a FakeCameraSystem: the choice of device past virtual
 * cameras, the choice of video mode, the sizes derived from the environment, the exit code and
 * message of each failure, and the two text files it writes. The fixture makes a fresh temporary
 * folder for each test. Start clears the output stream and builds the environment from a table, so
 * no test depends on the real process environment. File reads a written file back byte for byte,
 * so the byte order mark and the CRLF line ends can be compared exactly.
 */
#include "engine/capture/CameraStartup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/FakeCameraSystem.h"

namespace {

using namespace Quorvel::Engine;
using namespace QuorvelTest;
namespace Cam = Quorvel::Platform::Camera;
namespace fs = std::filesystem;

class CameraStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps concurrent runs from sharing a folder; folder_ starts equal to root_
    // so a test can move it while TearDown still removes everything.
    root_ = fs::temp_directory_path() / ("quorvel_camera_" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    folder_ = root_;
  }
  // The root, since a test may point the text folder elsewhere inside it.
  void TearDown() override { fs::remove_all(root_); }

  // The environment defaults to empty, which leaves every variable unset; clearing out_ first lets
  // a test that calls Start several times compare only the last call's message.
  CameraStartupResult Start(std::map<std::string, std::string, std::less<>> env = {}) {
    out_.str("");
    return StartCamera(cameras_, folder_, out_, EngineEnvironment::FromTable(std::move(env)));
  }
  // Binary mode keeps the CRLF line ends and the leading BOM intact for exact comparison.
  std::string File(const char* name) const {
    std::ifstream f(folder_ / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  fs::path root_;
  fs::path folder_;
  FakeCameraSystem cameras_;
  std::ostringstream out_;
};

// The UTF-8 byte order mark that begins both camera_list.txt and camera.txt.
constexpr const char* kBom = "\xEF\xBB\xBF";

// The virtual camera at index 0 is skipped, so index 1 is chosen; among its modes the 720p area
// wins and NV12 at index 2 outranks YUY2 at the same 30 fps.
TEST_F(CameraStartupTest, ChoosesModeAndDerivesSizes) {
  cameras_.AddDevice("OBS Virtual Camera", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  auto cam = cameras_.AddDevice(
      "HD Pro Webcam", {Mode(Cam::kSubtypeNv12, 1920, 1080, 30), Mode(Cam::kSubtypeYuyv, 1280, 720, 30),
                        Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  const auto r = Start();
  ASSERT_EQ(r.ExitCode, 0) << out_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(r.CameraIndex, 1u);
  EXPECT_EQ(r.CameraName, "HD Pro Webcam");
  EXPECT_EQ(cam->CurrentNativeIndex, 2u);
  EXPECT_TRUE(cam->Rgb32Requested);
  ASSERT_TRUE(r.Reader);
  EXPECT_EQ(r.FourCc, "NV12");
  EXPECT_EQ(r.Geometry.CaptureWidth, 1280u);
  EXPECT_EQ(r.Geometry.CaptureHeight, 720u);
  EXPECT_EQ(r.Geometry.Stride, 1280 * 4);  // a missing stride means packed top-down rows
  EXPECT_EQ(r.Geometry.Downscale, 1u);
  EXPECT_EQ(r.Geometry.ProcessingWidth, 1280u);
  EXPECT_EQ(r.Geometry.ProcessingHeight, 720u);
  // Publishing at 1280x720 equals the processing size, so there is nothing to resample.
  EXPECT_FALSE(r.PublishHd);
  EXPECT_EQ(r.PublishWidth, 1280u);
  EXPECT_EQ(r.PublishHeight, 720u);
  EXPECT_FALSE(r.Resample);
  EXPECT_EQ(File("camera_list.txt"), std::string(kBom) + "HD Pro Webcam\r\n");
  // camera.txt holds the name, then the width and height written twice, separated by tabs.
  EXPECT_EQ(File("camera.txt"), std::string(kBom) + "HD Pro Webcam\t1280\t720\t1280\t720\r\n");
}

// The C920 name only contains the preferred name, so the exact match at index 1 wins; in HD mode
// 3840x2160 is too large, and 1920x1080 outranks 1280x720 by area despite the lower fps.
TEST_F(CameraStartupTest, EnvironmentSelectsCameraHdAndDownscale) {
  cameras_.AddDevice("HD Pro Webcam C920", {Mode(Cam::kSubtypeNv12, 1280, 720, 60)});
  auto exact = cameras_.AddDevice(
      "HD Pro Webcam", {Mode(Cam::kSubtypeNv12, 1280, 720, 60), Mode(Cam::kSubtypeMjpeg, 3840, 2160, 30),
                        Mode(Cam::kSubtypeNv12, 1920, 1080, 30)});
  // A negative stride means bottom-up rows and is carried into Geometry.Stride unchanged.
  exact->Delivered = Cam::CurrentMediaType{0, 0, -1920 * 4};
  const auto r =
      Start({{"QUORVEL_CAMERA", "HD Pro Webcam"}, {"QUORVEL_PUBLISH_HD", "1"}, {"QUORVEL_DOWNSCALE", "3"}});
  ASSERT_EQ(r.ExitCode, 0) << out_.str();
  EXPECT_EQ(r.CameraIndex, 1u);
  EXPECT_TRUE(r.PublishHd);
  EXPECT_EQ(exact->CurrentNativeIndex, 2u);
  EXPECT_EQ(r.Geometry.Stride, -1920 * 4);
  EXPECT_EQ(r.Geometry.Downscale, 1u);  // high definition: DS is jMin
  EXPECT_EQ(r.PublishWidth, 1920u);
  EXPECT_FALSE(r.Resample);
  // Both cameras are real and listed.
  EXPECT_EQ(File("camera_list.txt"), std::string(kBom) + "HD Pro Webcam C920\r\nHD Pro Webcam\r\n");
}

// Table-driven: each case builds its own camera system and checks the exit code, the exact message
// and that no reader is returned.
TEST_F(CameraStartupTest, FailuresAndTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(FakeCameraSystem&)> setUp;
    const char* message;
    int exitCode;
  };
  const Case cases[] = {
      {"no camera", [](FakeCameraSystem&) {}, "engine: no real camera (only virtual/none)\n", 1},
      {"failed enumeration",
       [](FakeCameraSystem& c) {
         c.AddDevice("Cam");
         // A failed enumeration is reported the same way as having no real camera.
         c.EnumerationFails = true;
       },
       "engine: no real camera (only virtual/none)\n", 1},
      {"activation", [](FakeCameraSystem& c) { c.AddDevice("Cam")->ActivateFails = true; },
       "engine: camera activate failed\n", 1},
      {"reader", [](FakeCameraSystem& c) { c.AddDevice("Cam")->ReaderFails = true; },
       "engine: source reader create failed\n", 1},
      {"no modes", [](FakeCameraSystem& c) { c.AddDevice("Cam"); },
       "engine: camera offers no usable video modes\n", 1},
      {"rgb32 refused",
       [](FakeCameraSystem& c) {
         // An errno of 22 becomes a status that the message prints in hex as hr=0x80070016.
         c.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)})->Rgb32Status =
             Cam::CameraStatusFromErrno(22);
       },
       "engine: camera will not provide RGB32 (hr=0x80070016)\n", 1},
      {"current type unreadable",
       [](FakeCameraSystem& c) {
         // Without a readable current media type the dimensions come out as 0x0 and are refused.
         c.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)})->Delivered.reset();
       },
       "engine: bad camera dimensions 0x0\n", 1},
      {"one row",
       [](FakeCameraSystem& c) {
         // A frame only one row high is refused as bad dimensions.
         c.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)})->Delivered =
             Cam::CurrentMediaType{1280, 1, 0};
       },
       "engine: bad camera dimensions 1280x1\n", 1},
      {"below minimum (fallback mode)",
       [](FakeCameraSystem& c) {
         // Neither mode is a candidate, so the fallback takes the smallest area, 640x480, which
         // then fails the minimum with exit code 20.
         c.AddDevice("Cam", {Mode(Cam::kSubtypeYuyv, 3840, 2160, 30), Mode(Cam::kSubtypeYuyv, 640, 480, 30)});
       },
       "engine: camera 640x480 is below the 1280x720 minimum -- refusing to start (CAMERA_BELOW_MIN)\n", 20},
      {"below minimum in one dimension",
       [](FakeCameraSystem& c) { c.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1920, 719, 30)}); },
       "engine: camera 1920x719 is below the 1280x720 minimum -- refusing to start (CAMERA_BELOW_MIN)\n", 20},
  };
  for (const auto& c : cases) {
    // Reassigning replaces the devices and failure flags left over from the previous case.
    cameras_ = FakeCameraSystem();
    c.setUp(cameras_);
    const auto r = Start();
    EXPECT_EQ(r.ExitCode, c.exitCode) << c.what;
    EXPECT_EQ(out_.str(), c.message) << c.what;
    EXPECT_FALSE(r.Reader) << c.what;
  }
}

// With only virtual cameras the list is just the BOM, and camera.txt is never created because no
// camera is chosen.
TEST_F(CameraStartupTest, OnlyVirtualCamerasLeaveAnEmptyList) {
  cameras_.AddDevice("OBS Virtual Camera");
  cameras_.AddDevice("Glimmerox Camera");
  EXPECT_EQ(Start().ExitCode, 1);
  EXPECT_EQ(File("camera_list.txt"), kBom);
  EXPECT_FALSE(fs::exists(folder_ / "camera.txt"));
}

// The chosen camera is written to camera.txt even when the start is refused for its size.
TEST_F(CameraStartupTest, RefusedCameraIsStillDescribed) {
  cameras_.AddDevice("Small Cam", {Mode(Cam::kSubtypeYuyv, 640, 480, 30)});
  EXPECT_EQ(Start().ExitCode, 20);
  EXPECT_EQ(File("camera.txt"), std::string(kBom) + "Small Cam\t640\t480\t640\t480\r\n");
}

// The folder does not exist, so the writes fail, yet the start succeeds and prints nothing.
TEST_F(CameraStartupTest, UnwritableFolderIsNotAFailure) {
  cameras_.AddDevice("Cam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  folder_ /= "missing";
  EXPECT_EQ(Start().ExitCode, 0);
  EXPECT_EQ(out_.str(), "");
}

// A subtype of 0 has no printable characters, so every character shows as a question mark.
TEST_F(CameraStartupTest, MissingSubtypeShowsAsQuestionMarks) {
  cameras_.AddDevice("Cam", {Mode(0, 1280, 720, 30)});
  const auto r = Start();
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.FourCc, "????");
}

// CameraName is cut to 255 characters, while camera_list.txt keeps the full 300-character name.
TEST_F(CameraStartupTest, LongNamesAreCut) {
  const std::string longName(300, 'n');
  cameras_.AddDevice(longName, {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  // A preferred name of 255 characters counts as unset, so the first real camera is taken anyway.
  const auto r = Start({{"QUORVEL_CAMERA", std::string(255, 'x')}});
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.CameraName, std::string(255, 'n'));
  EXPECT_EQ(File("camera_list.txt"), std::string(kBom) + longName + "\r\n");
}

}  // namespace
