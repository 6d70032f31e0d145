/*
 * Tests PublishHdFromValue and ComputeFrameSizes. The publish flag is on for values that begin
 * with a nonzero integer, with no leading space and at most seven characters. The sizes pick a
 * downscale DS, which is never below jMin, the smallest factor bringing the capture within
 * 1920x1080. Processing size is the capture divided by DS, each side rounded down to even; publish
 * size is 1280x720, or 1920x1080 in HD. Resample is set when the processing and publish sizes
 * differ.
 */
#include "engine/capture/CaptureSizes.h"

#include <gtest/gtest.h>

namespace {

using namespace Quorvel::Engine;

TEST(CaptureSizes, PublishHdFlag) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"1", true}, {"10", true},  {"1abc", true},    {"0", false},
      {"yes", false},        {"", false}, {" 1", false}, {"1234567", true}, {"12345678", false},
  };
  // "1abc" counts because only the leading integer is read; "12345678" is refused for its length,
  // not its value.
  for (const auto& [value, hd] : cases) EXPECT_EQ(PublishHdFromValue(value), hd) << value.value_or("(unset)");
}

TEST(CaptureSizes, DownscaleAndSizes) {
  struct Case {
    uint32_t w, h;
    bool hd;
    std::optional<std::string> downscale;
    uint32_t ds, pw, ph, qw, qh;
    bool resample;
  };
  const Case cases[] = {
      {1920, 1080, false, std::nullopt, 1, 1920, 1080, 1280, 720, true},
      {1280, 720, false, std::nullopt, 1, 1280, 720, 1280, 720, false},
      {3840, 2160, false, std::nullopt, 3, 1280, 720, 1280, 720, false},
      {3840, 2160, false, "1", 2, 1920, 1080, 1280, 720, true},  // raised to jMin
      {2560, 1440, true, std::nullopt, 2, 1280, 720, 1920, 1080, true},
      {2560, 1440, true, "1", 2, 1280, 720, 1920, 1080, true},  // hd ignores the variable
      {1920, 1080, true, "4", 1, 1920, 1080, 1920, 1080, false},
      {2560, 1440, false, std::nullopt, 2, 1280, 720, 1280, 720, false},
      {1920, 1080, false, "3x", 3, 640, 360, 1280, 720, true},
      {1920, 1080, false, " +2", 2, 960, 540, 1280, 720, true},
      {1920, 1080, false, "0", 1, 1920, 1080, 1280, 720, true},
      {1920, 1080, false, "5", 1, 1920, 1080, 1280, 720, true},
      {1920, 1080, false, "abc", 1, 1920, 1080, 1280, 720, true},
      {1920, 1080, false, "", 1, 1920, 1080, 1280, 720, true},
      {1920, 1080, false, "2" + std::string(15, ' '), 1, 1920, 1080, 1280, 720,
       true},  // 16 characters: ignored
      {1920, 1080, false, "2" + std::string(14, ' '), 2, 960, 540, 1280, 720, true},  // 15 characters
      {1281, 721, false, std::nullopt, 1, 1280, 720, 1280, 720, false},               // made even
      {4096, 2800, false, std::nullopt, 4, 1024, 700, 1280, 720, true},
      {1920, 2100, false, std::nullopt, 3, 640, 700, 1280, 720, true},
      {1920, 1400, false, std::nullopt, 2, 960, 700, 1280, 720, true},
      {1920, 1399, false, std::nullopt, 2, 960, 698, 1280, 720, true},  // jMin 2 (1399 > 1080)
      {7680, 4320, false, std::nullopt, 4, 1920, 1080, 1280, 720, true},
      {9601, 1080, false, "1", 5, 1920, 216, 1280, 720, true},  // jMin beyond the variable's range
  };
  // Example: 1920x1399 needs DS 2 because 1399 rows exceed 1080; 1399 / 2 = 699, made even gives
  // 698, and 960x698 differs from 1280x720, so Resample is true.
  for (const auto& c : cases) {
    // In HD mode DS is jMin whatever the variable says; otherwise a variable value of 1 to 4 is
    // used, raised to jMin, and 0, 5, non-numeric, empty or 16-character values fall back to the
    // default.
    const FrameSizes s = ComputeFrameSizes(c.w, c.h, c.hd, c.downscale);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.hd ? " hd " : " ") +
                             c.downscale.value_or("(unset)");
    // 9601 columns need DS 5 to fit 1920 (9601 / 5 = 1920), so DS goes beyond the variable's
    // range; 1080 / 5 = 216 rows.
    EXPECT_EQ(s.Downscale, c.ds) << what;
    EXPECT_EQ(s.ProcessingWidth, c.pw) << what;
    EXPECT_EQ(s.ProcessingHeight, c.ph) << what;
    EXPECT_EQ(s.PublishWidth, c.qw) << what;
    EXPECT_EQ(s.PublishHeight, c.qh) << what;
    EXPECT_EQ(s.Resample, c.resample) << what;
  }
}

}  // namespace
