#include "engine/capture/CameraChoice.h"

#include <gtest/gtest.h>

#include "engine/capture/EngineEnvironment.h"

namespace {

using namespace Quorvel::Engine;

TEST(CameraChoice, VirtualCameraNames) {
  const std::pair<const char*, bool> cases[] = {
      {"OBS Virtual Camera", true},
      {"Glimmerox Camera", true},
      {"Pavlotrine", true},
      {"Lobster Cam", true},
      {"GLIMMEROX", true},
      {"My VIRTUAL cam", true},
      {"HD Pro Webcam", false},
      {"Integrated Camera", false},
      {"", false},
      {"Ob s", false},
  };
  for (const auto& [name, isVirtual] : cases) EXPECT_EQ(is_virtual_camera_name(name), isVirtual) << name;
  // Only ASCII letters are lower-cased: a dotted capital I does not make "virtual".
  EXPECT_FALSE(is_virtual_camera_name("V\xC4\xB0RTUAL"));
}

TEST(CameraChoice, ChoiceOrder) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> preferred;
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      // An exact match beats a substring match, even a later one.
      {{"HD Pro Webcam C920", "HD Pro Webcam"}, "HD Pro Webcam", 1},
      {{"HD Pro Webcam C920", "Other"}, "HD Pro Webcam", 0},
      // Case-sensitive: falls through to "Integrated", then to the first real camera.
      {{"HD Pro Webcam", "Integrated Camera"}, "webcam", 1},
      {{"HD Pro Webcam", "USB Cam"}, "webcam", 0},
      {{"integrated cam", "USB Cam", "Integrated Webcam"}, std::nullopt, 2},
      // Virtual devices are never chosen, not even by exact name.
      {{"OBS Virtual Camera", "USB Cam"}, "OBS Virtual Camera", 1},
      {{"OBS Virtual Camera", "Glimmerox Camera"}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
      // An empty name is a real camera.
      {{"Virtual", ""}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCamera(c.names, c.preferred), c.chosen) << (c.names.empty() ? "" : c.names[0]);
  }
}

TEST(CameraChoice, PreferredNameLimits) {
  EXPECT_EQ(PreferredCameraName(std::nullopt), std::nullopt);
  EXPECT_EQ(PreferredCameraName(std::string()), std::nullopt);
  EXPECT_EQ(PreferredCameraName(std::string(254, 'a')), std::string(254, 'a'));
  EXPECT_EQ(PreferredCameraName(std::string(255, 'a')), std::nullopt);
  // Counted in UTF-16 units: 127 characters outside the basic plane are 254 units, 128 are 256.
  std::string emoji;
  for (int i = 0; i < 127; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16Length(emoji), 254u);
  EXPECT_TRUE(PreferredCameraName(emoji));
  EXPECT_FALSE(PreferredCameraName(emoji + "\xF0\x9F\x98\x80"));
}

TEST(CameraChoice, TruncateKeepsWholeCharacters) {
  EXPECT_EQ(TruncateUtf16("abc", 255), "abc");
  EXPECT_EQ(TruncateUtf16(std::string(300, 'x'), 255), std::string(255, 'x'));
  // "\xC3\xA9" is one unit, the emoji two: three units leave room for "a", "é" but not the emoji.
  EXPECT_EQ(TruncateUtf16("a\xC3\xA9\xF0\x9F\x98\x80", 3), "a\xC3\xA9");
  EXPECT_EQ(TruncateUtf16("a\xC3\xA9\xF0\x9F\x98\x80", 4), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(EngineEnvironment, IntegerParsing) {
  struct Case {
    const char* text;
    std::optional<int32_t> whole, leading;
  };
  const Case cases[] = {
      {"3", 3, 3},
      {" 3 ", 3, 3},
      {"+2", 2, 2},
      {"-1", -1, -1},
      {"3x", std::nullopt, 3},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"x3", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, 1},
      {"99999999999", std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"+", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(EngineEnvironment::ParseInteger(c.text, v), c.whole.has_value()) << c.text;
    if (c.whole) {
      EXPECT_EQ(v, *c.whole) << c.text;
    }
    v = -99;
    EXPECT_EQ(EngineEnvironment::ParseLeadingInteger(c.text, v), c.leading.has_value()) << c.text;
    if (c.leading) {
      EXPECT_EQ(v, *c.leading) << c.text;
    }
  }
}

TEST(EngineEnvironment, TableAndProcess) {
  const auto env = EngineEnvironment::FromTable({{"QUORVEL_CAMERA", "Cam"}});
  EXPECT_EQ(env.Get("QUORVEL_CAMERA"), "Cam");
  EXPECT_EQ(env.Get("QUORVEL_DOWNSCALE"), std::nullopt);
  EXPECT_EQ(EngineEnvironment::Process().Get("QUORVEL_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
}

}  // namespace
