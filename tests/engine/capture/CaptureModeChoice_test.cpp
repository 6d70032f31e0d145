/*
 * Tests MakeCaptureMode's derived fields and ChooseCaptureMode's rules. Rank is 2 for NV12, 1 for
 * YUY2 and 0 for MJPG. Fps is the numerator divided by the denominator, truncated. In normal mode
 * a mode of area 921600 is preferred by fps, then rank; other candidates of at least 720 rows are
 * preferred by smaller area, then fps. In HD mode the candidates are modes no larger than
 * 1920x1080, preferred by larger area, then fps, then rank. If nothing qualifies, the smallest
 * nonzero area is taken. Ties keep the earlier mode.
 */
#include "engine/capture/CaptureModeChoice.h"

#include <gtest/gtest.h>

#include "platform/camera/ICameraSystem.h"

namespace {

using namespace Quorvel::Engine;
namespace Cam = Quorvel::Platform::Camera;

constexpr uint32_t NV12 = Cam::kSubtypeNv12;
constexpr uint32_t YUY2 = Cam::kSubtypeYuyv;
constexpr uint32_t MJPG = Cam::kSubtypeMjpeg;

// Shorthand with a frame-rate denominator of 1, so fps equals the given number.
CaptureMode M(uint32_t subtype, uint32_t w, uint32_t h, uint32_t fps) {
  return MakeCaptureMode(subtype, w, h, fps, 1);
}

TEST(CaptureModeChoice, ModeRecord) {
  // 30000 / 1001 is about 29.97, stored as 29.
  const CaptureMode m = MakeCaptureMode(NV12, 1920, 1080, 30000, 1001);
  EXPECT_EQ(m.Fps, 29u);  // truncated
  EXPECT_EQ(m.Rank, 2);
  EXPECT_EQ(m.Area, 2073600u);
  // A zero denominator yields 0 fps instead of a division by zero.
  EXPECT_EQ(MakeCaptureMode(YUY2, 1, 1, 30, 0).Fps, 0u);
  EXPECT_EQ(MakeCaptureMode(YUY2, 1, 1, 30, 0).Rank, 1);
  EXPECT_EQ(MakeCaptureMode(MJPG, 1, 1, 0, 0).Rank, 0);
  EXPECT_EQ(MakeCaptureMode(0, 65536, 65536, 1, 1).Area, 4294967296ull);  // no 32-bit overflow
}

TEST(CaptureModeChoice, Rules) {
  struct Case {
    const char* what;
    bool hd;
    std::vector<CaptureMode> modes;
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"720p area wins, NV12 outranks YUY2 at equal fps",
       false,
       {M(NV12, 1920, 1080, 30), M(YUY2, 1280, 720, 30), M(NV12, 1280, 720, 30)},
       2},
      {"no 720p: the smaller area", false, {M(NV12, 1920, 1080, 30), M(NV12, 1600, 900, 30)}, 1},
      {"no candidate: fallback of the smallest area",
       false,
       {M(YUY2, 3840, 2160, 30), M(YUY2, 640, 480, 30)},
       1},
      {"hd: area first", true, {M(NV12, 1280, 720, 60), M(NV12, 1920, 1080, 30)}, 1},
      {"hd: fps at equal area", true, {M(NV12, 1920, 1080, 30), M(MJPG, 1920, 1080, 60)}, 1},
      {"hd: rank at equal fps",
       true,
       {M(MJPG, 1920, 1080, 30), M(YUY2, 1920, 1080, 30), M(NV12, 1920, 1080, 30)},
       2},
      {"hd: too large is no candidate", true, {M(NV12, 3840, 2160, 30), M(NV12, 640, 480, 30)}, 1},
      {"hd: 640x480 is a candidate", true, {M(NV12, 640, 480, 30)}, 0},
      {"normal: below 720 rows is no candidate", false, {M(NV12, 960, 540, 30), M(NV12, 1920, 1080, 5)}, 1},
      {"normal: any size of area 921600 counts as 720p",
       false,
       {M(NV12, 1280, 960, 60), M(MJPG, 1024, 900, 5)},
       1},
      {"normal: 720p fps beats rank", false, {M(NV12, 1280, 720, 30), M(MJPG, 1280, 720, 60)}, 1},
      {"normal: other areas, fps at equal area",
       false,
       {M(NV12, 1920, 1080, 15), M(MJPG, 1920, 1080, 30)},
       1},
      {"normal: other area never replaces 720p", false, {M(MJPG, 1280, 720, 5), M(NV12, 1600, 900, 60)}, 0},
      {"full tie keeps the earlier", false, {M(NV12, 1280, 720, 30), M(NV12, 1280, 720, 30)}, 0},
      {"hd full tie keeps the earlier", true, {M(YUY2, 1920, 1080, 30), M(YUY2, 1920, 1080, 30)}, 0},
      {"fallback keeps the first of the smallest area",
       false,
       {M(NV12, 3840, 2160, 30), M(NV12, 640, 480, 30), M(NV12, 480, 640, 60)},
       1},
      {"fallback ignores zero area", false, {M(0, 0, 0, 0), M(NV12, 640, 480, 30)}, 1},
      {"nothing usable", false, {M(0, 0, 0, 0)}, std::nullopt},
      {"no modes", true, {}, std::nullopt},
  };
  // nullopt means no mode has a nonzero area, including an empty list.
  for (const auto& c : cases) EXPECT_EQ(ChooseCaptureMode(c.modes, c.hd), c.chosen) << c.what;
}

// Each byte of the code is printed as a character, and a byte that is not printable ASCII becomes
// a question mark.
TEST(CaptureModeChoice, FourCharacterCode) {
  EXPECT_EQ(FourCharCodeText(NV12), "NV12");
  EXPECT_EQ(FourCharCodeText(YUY2), "YUYV");
  // 0x01 and 0x7F become question marks, while the space is kept.
  EXPECT_EQ(FourCharCodeText(Cam::FourCc('A', '\x01', '\x7F', ' ')), "A?? ");
  EXPECT_EQ(FourCharCodeText(0), "????");
  EXPECT_EQ(FourCharCodeText(0xFFFFFFFFu), "????");
}

}  // namespace
