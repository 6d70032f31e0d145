#include "core/pipeline/Relight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/pipeline/Grade.h"
#include "support/FakeBackends.h"
#include "support/Images.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::Detect::FaceAnchors;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Parameters::ParameterBundle;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::ScopedSettings;
using QuorvelTest::SolidImage;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<uint8_t> BytesOf(const RgbImage& img) {
  return {img.Bytes().begin(), img.Bytes().end()};
}

RgbImage Pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 29) % 253);
  return RgbImage(w, h, std::move(px));
}

// A face whose mouth box is centred on (mx, my) with half sizes 0.1, eyes high up, out of the way.
FaceAnchors MouthAt(double mx, double my) {
  FaceAnchors a;
  a.IrisBX = 0.7;
  a.IrisBY = 0.1;
  a.IrisAX = 0.3;
  a.IrisAY = 0.1;
  a.NoseTipX = 0.5;
  a.NoseTipY = 0.3;
  a.MouthCornerAX = 0.4;
  a.MouthCornerAY = 0.5;
  a.MouthCornerBX = 0.6;
  a.MouthCornerBY = 0.5;
  a.EyeMidX = 0.5;
  a.EyeDist = 0.4;
  a.EyeTopY = 0.1 - 0.55 * 0.4;
  a.MouthMinX = mx - 0.1;
  a.MouthMaxX = mx + 0.1;
  a.MouthMinY = my - 0.1;
  a.MouthMaxY = my + 0.1;
  a.Valid = true;
  return a;
}

// Each channel of every pixel of the processor result.
std::vector<uint8_t> Relit(const RgbImage& img, const FaceAnchors& a, const ParameterBundle& b,
                           Relight::Mask hair = std::nullopt, int32_t hairDim = 0,
                           Relight::Mask skin = std::nullopt, int32_t skinDim = 0) {
  return BytesOf(Relight::Apply(img, a, b, hair, hairDim, skin, skinDim, nullptr, nullptr));
}

// Captures the parameter array the GPU path is given.
class CapturingBackend : public FakeComputeBackend {
 public:
  std::vector<float> u;
  std::vector<uint8_t> Relight(const PixelArray& src, int32_t w, int32_t h,
                               std::optional<std::span<const float>> hair, int32_t hairDim,
                               std::optional<std::span<const float>> skin, int32_t skinDim,
                               std::span<const float> params) override {
    u.assign(params.begin(), params.end());
    return FakeComputeBackend::Relight(src, w, h, hair, hairDim, skin, skinDim, params);
  }
};

}  // namespace

TEST(Relight, NothingAskedGivesAnIdenticalCopy) {
  const RgbImage img = Pattern(12, 10);
  const std::vector<float> hair(16, 1.0f);
  ParameterBundle eyesOnly;
  eyesOnly.EyeBrighten = 1;
  struct Case {
    const char* name;
    ParameterBundle bundle;
    FaceAnchors anchors;
    bool withHair;
  };
  const Case cases[] = {
      {"default sliders", ParameterBundle{}, MouthAt(0.5, 0.5), false},
      {"hair mask but no hair slider", ParameterBundle{}, MouthAt(0.5, 0.5), true},
      {"eye brightening without valid anchors", eyesOnly, FaceAnchors{}, false},
  };
  for (const auto& c : cases) {
    FakeComputeBackend gpu;
    Relight::Mask mask;
    if (c.withHair) mask = hair;
    const RgbImage out = Relight::Apply(img, c.anchors, c.bundle, mask, 4, std::nullopt, 0, &gpu, nullptr);
    EXPECT_EQ(BytesOf(out), BytesOf(img)) << c.name;
    EXPECT_FALSE(out.SameAs(img)) << c.name;
    EXPECT_EQ(gpu.calls.size(), 0u) << c.name;
  }
}

TEST(Relight, GradeClosedForms) {
  struct Case {
    const char* name;
    double r, g, b, warmth, relight;
    double wr, wg, wb;
  };
  const Case cases[] = {
      {"neutral", 0.3, 0.5, 0.7, 0.5, 0.5, 0.3, 0.5, 0.7},
      {"warmth 1", 0.3, 0.5, 0.7, 1, 0.5, 0.4, 0.5, 0.6},
      {"warmth 1 clamps", 0.95, 0.5, 0.05, 1, 0.5, 1, 0.5, 0},
      {"warmth 0", 0.3, 0.5, 0.7, 0, 0.5, 0.2, 0.5, 0.8},
      {"relight 1", 0.5, 0, 1, 0.5, 1, 0.56, 0.12, 1},
      {"relight 0", 0.5, 0, 1, 0.5, 0, 0.44, 0, 0.88},
      {"both", 0.5, 0.5, 0.5, 1, 1, 0.6 + 0.12 * 0.4, 0.56, 0.4 + 0.12 * 0.6},
  };
  for (const auto& c : cases) {
    const auto out = Grade::GradePixel(c.r, c.g, c.b, c.warmth, c.relight);
    EXPECT_NEAR(out[0], c.wr, 1e-15) << c.name;
    EXPECT_NEAR(out[1], c.wg, 1e-15) << c.name;
    EXPECT_NEAR(out[2], c.wb, 1e-15) << c.name;
  }
}

TEST(Relight, WarmthAndRelightOverTheFrame) {
  struct Case {
    const char* name;
    double warmth, relight;
    uint8_t in[3], want[3];
  };
  const Case cases[] = {
      {"warmth 0.75", 0.75, 0.5, {100, 150, 200}, {113, 150, 187}},  // +-12.75
      {"warmth 1 clamps", 1, 0.5, {240, 150, 20}, {255, 150, 0}},
      {"relight 1", 0.5, 1, {100, 0, 255}, {119, 31, 255}},  // c + 0.12 (255 - c): 118.6, 30.6
      {"relight 0", 0.5, 0, {100, 50, 255}, {88, 44, 224}},  // 0.88 c: 224.4
      // A NaN slider turns the gate on; the NaN channels become 0 rather than undefined bytes.
      {"warmth NaN", kNaN, 0.5, {100, 150, 200}, {0, 150, 0}},
  };
  for (const auto& c : cases) {
    ParameterBundle b;
    b.Warmth = c.warmth;
    b.Relight = c.relight;
    const RgbImage img = SolidImage(5, 3, c.in[0], c.in[1], c.in[2]);
    const std::vector<uint8_t> out = Relit(img, FaceAnchors{}, b);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.want[i % 3]) << c.name << " at " << i;
  }
}

TEST(Relight, TeethWhitenOnlyLightsWeaklySaturatedBrightPixels) {
  // 8 x 8 with the mouth centred on pixel (4, 4): u = v = 4.5/8.
  const FaceAnchors a = MouthAt(0.5625, 0.5625);
  ParameterBundle b;
  b.TeethWhiten = 1;
  struct Case {
    const char* name;
    uint8_t in[3], centre[3];
  };
  const Case cases[] = {
      // Grey of luma 0.6: amount 1, so luma + 0.12 = 0.72 -> 183.6.
      {"grey teeth", {153, 153, 153}, {184, 184, 184}},
      {"saturated lips", {204, 51, 51}, {204, 51, 51}},
      {"dark mouth", {40, 40, 40}, {40, 40, 40}},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> out = Relit(SolidImage(8, 8, c.in[0], c.in[1], c.in[2]), a, b);
    const size_t centre = (4 * 8 + 4) * 3, corner = 0;
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(out[centre + k], c.centre[k]) << c.name;
      EXPECT_EQ(out[corner + k], c.in[k]) << c.name << ": outside the mouth";
    }
  }
}

TEST(Relight, EyeBrightenAtTheIrisCentre) {
  // Iris B at the centre of pixel (2, 1) of a 10 x 4 frame; grey 0.4 there becomes
  // ((0.4 - 0.5) * 1.08 + 0.5) + 0.1 = 0.492 -> 125.46.
  FaceAnchors a = MouthAt(0.5, 0.9);
  a.IrisBX = 0.25;
  a.IrisBY = 0.375;
  a.IrisAX = 0.75;
  a.IrisAY = 0.375;
  a.EyeDist = 0.5;
  ParameterBundle b;
  b.EyeBrighten = 1;
  const std::vector<uint8_t> out = Relit(SolidImage(10, 4, 102, 102, 102), a, b);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(out[(1 * 10 + 2) * 3 + k], 125);
  EXPECT_EQ(out[(3 * 10 + 0) * 3], 102) << "a corner outside both eyes";
}

TEST(Relight, HairToneInsideTheMask) {
  // Grey 120 under a full hair mask: weight 1, so the pixel moves 85 % of the way to 0.7 of its luma:
  // 120 * (1 - 0.3 * 0.85) = 89.4. Under full skin the weight is a tenth: 120 * (1 - 0.3 * 0.085) = 116.94.
  const RgbImage img = SolidImage(4, 4, 120, 120, 120);
  const std::vector<float> ones(16, 1.0f), zeros(16, 0.0f);
  ParameterBundle b;
  b.HairTone = 1;
  struct Case {
    const char* name;
    const std::vector<float>* hair;
    const std::vector<float>* skin;
    uint8_t want;
  };
  const Case cases[] = {
      {"hair", &ones, nullptr, 89},
      {"hair on bare skin", &ones, &zeros, 89},
      {"hair over skin", &ones, &ones, 117},
      {"no hair", &zeros, nullptr, 120},
  };
  for (const auto& c : cases) {
    Relight::Mask skin;
    if (c.skin) skin = *c.skin;
    const std::vector<uint8_t> out = Relit(img, FaceAnchors{}, b, *c.hair, 4, skin, 4);
    EXPECT_EQ(out, std::vector<uint8_t>(48, c.want)) << c.name;
  }
}

TEST(Relight, HairWeightMustExceedTheThreshold) {
  // With skin 0.6 (x = 0.46) these mask values put one weight at exactly 0.003: tone weight
  // smoothstep(0.12, 0.55, hm) x, colour weight smoothstep(0.12, 0.4, hm) x.
  const double toneAt = 0.14037319244015237, colourAt = 0.13326626484475038;
  const Relight::Rgb grey{0.5, 0.5, 0.5};
  ParameterBundle tone;
  tone.HairTone = 1;
  ParameterBundle colour;
  colour.HairColorAmt = 1;
  colour.HairColorR = 0.6;
  colour.HairColorG = 0.3;
  colour.HairColorB = 0.1;
  struct Case {
    const char* name;
    const ParameterBundle* bundle;
    double hm;
    bool changes;
  };
  const Case cases[] = {
      {"tone at 0.003", &tone, toneAt, false},
      {"tone just above", &tone, std::nextafter(toneAt, 1.0), true},
      {"colour at 0.003", &colour, colourAt, false},
      {"colour just above", &colour, std::nextafter(colourAt, 1.0), true},
  };
  for (const auto& c : cases) {
    const Relight::Rgb out = Relight::HairPixel(grey, c.hm, 0.6, *c.bundle);
    EXPECT_EQ(out != grey, c.changes) << c.name;
  }
}

TEST(Relight, HsvRoundTripOverAGrid) {
  for (int r = 0; r <= 8; ++r) {
    for (int g = 0; g <= 8; ++g) {
      for (int b = 0; b <= 8; ++b) {
        const Relight::Rgb c{r / 8.0, g / 8.0, b / 8.0};
        const Relight::Rgb hsv = Relight::Rgb2Hsv(c[0], c[1], c[2]);
        ASSERT_GE(hsv[0], 0);
        ASSERT_LT(hsv[0], 1);
        const Relight::Rgb back = Relight::Hsv2Rgb(hsv[0], hsv[1], hsv[2]);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], c[k], 1e-12) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(Relight, HsvKnownColours) {
  struct Case {
    double r, g, b, h, s, v;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 1, 1},         {1, 1, 0, 1.0 / 6, 1, 1}, {0, 1, 0, 1.0 / 3, 1, 1},
      {0, 1, 1, 0.5, 1, 1},       {0, 0, 1, 2.0 / 3, 1, 1}, {1, 0, 1, 5.0 / 6, 1, 1},
      {0.5, 0.5, 0.5, 0, 0, 0.5}, {0, 0, 0, 0, 0, 0},       {0.6, 0.4, 0.3, 1.0 / 18, 0.5, 0.6},
  };
  for (const auto& c : cases) {
    const Relight::Rgb hsv = Relight::Rgb2Hsv(c.r, c.g, c.b);
    EXPECT_NEAR(hsv[0], c.h, 1e-15) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(hsv[1], c.s, 1e-15);
    EXPECT_NEAR(hsv[2], c.v, 1e-15);
  }
  // Hue wraps; a NaN hue gives values, never a sector index out of range.
  const Relight::Rgb wrapped = Relight::Hsv2Rgb(1.25, 1, 1);
  EXPECT_EQ(wrapped, (Relight::Rgb{0.5, 1, 0}));
  EXPECT_TRUE(std::isnan(Relight::Hsv2Rgb(kNaN, 1, 1)[2]));
}

TEST(Relight, SmoothStepAndLuma) {
  struct Case {
    double e0, e1, x, want;
  };
  const Case cases[] = {
      {0, 1, -1, 0}, {0, 1, 0.5, 0.5}, {0, 1, 2, 1},          {0, 1, 0.25, 0.15625},
      {1, 0, 0, 1},  {1, 0, 1, 0},     {1, 0, 0.75, 0.15625},  // falling: an ellipse's rim gets 0
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Relight::SmoothStep(c.e0, c.e1, c.x), c.want);
  EXPECT_DOUBLE_EQ(Relight::Luma({1, 0, 0}), 0.299);
  EXPECT_DOUBLE_EQ(Relight::Luma({0.5, 0.5, 0.5}), 0.5);
}

TEST(Relight, UnderEyeRetoneMovesToTheCheek) {
  // Grey 0.5 (s 0, v 0.5), k 0.5: s' = (0 - 0.1) 0.5 + 0.3 = 0.25, v' = (0.5 - 0.4) 0.5 + 0.6 = 0.65; the
  // hue of the cheek (0.6, 0.4, 0.3) lifted by 0.5 is 1/18, so sector 0 with f = 1/3.
  const Relight::Rgb out = Relight::UnderEyeRetone(0.5, 0.5, 0.5, 0.5, 0.1, 0.4, 0.3, 0.6, 0.6, 0.4, 0.3);
  EXPECT_NEAR(out[0], 0.65, 1e-15);
  EXPECT_NEAR(out[1], 0.65 * (1 - 0.25 * 2 / 3.0), 1e-15);
  EXPECT_NEAR(out[2], 0.65 * 0.75, 1e-15);
  // k = 1 keeps nothing of the pixel: the cheek's saturation and value.
  const Relight::Rgb full = Relight::UnderEyeRetone(0.1, 0.9, 0.2, 1, 0.2, 0.3, 0.5, 0.6, 0.6, 0.4, 0.3);
  EXPECT_NEAR(full[0], 0.6, 1e-15);
  EXPECT_NEAR(full[1], 0.4, 1e-15);
  EXPECT_NEAR(full[2], 0.3, 1e-15);
}

TEST(Relight, RegionMeansOverTheDiscPoints) {
  // Left half black, right half white; the disc centred on the first white column. Of the 37 points
  // inside the disc, the 7 + 7 + 5 + 3 with ox >= 0 read white.
  std::vector<uint8_t> px(size_t(70) * 70 * 3, 0);
  for (int y = 0; y < 70; ++y)
    for (int x = 35; x < 70; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t(y) * 70 + x) * 3 + c] = 255;
  const RgbImage img(70, 70, std::move(px));
  const double cx = 35.5 / 70;
  const Relight::Rgb hsv = Relight::RegionMeanHsv(img, cx, 0.5, 0.3, 0.3);
  EXPECT_EQ(hsv[0], 0);
  EXPECT_EQ(hsv[1], 0);
  EXPECT_NEAR(hsv[2], 22.0 / 37, 1e-9);
  const auto all = Relight::RegionMeanHsvRgb(img, cx, 0.5, 0.3, 0.3);
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(all[k], 22.0 / 37, 1e-9);
  // Zero radii: every point is the centre sample.
  const auto point = Relight::RegionMeanHsvRgb(img, 0.2, 0.5, 0, 0);
  EXPECT_EQ(point[5], 0);
  EXPECT_THROW(Relight::SampleUv(RgbImage(0, 0, std::vector<uint8_t>{}), 0.5, 0.5), ArgumentError);
}

TEST(Relight, DebagAlphaReadOncePerProcess) {
  struct Case {
    const char* text;
    float want;
  };
  const Case cases[] = {{"2", 1},      {"-1", 0},       {"0.25", 0.25f}, {" 3e-1 ", 0.3f},
                        {"abc", 0.1f}, {nullptr, 0.1f}, {"1e39", 1},     {"-1e39", 0}};
  for (const auto& c : cases) {
    ScopedSettings s;
    if (c.text) s.Set("QUORVEL_DEBAG_EMA", c.text);
    EXPECT_EQ(Relight::DebagAlpha(), double(c.want)) << (c.text ? c.text : "unset");
    s.Set("QUORVEL_DEBAG_EMA", "0.75");
    EXPECT_EQ(Relight::DebagAlpha(), double(c.want)) << "not read again";
  }
}

TEST(Relight, GpuParametersInTheirOrder) {
  FaceAnchors a;
  a.IrisBX = 0.6, a.IrisBY = 0.4, a.IrisAX = 0.4, a.IrisAY = 0.42;
  a.NoseTipX = 0.5, a.NoseTipY = 0.55;
  a.MouthCornerAX = 0.42, a.MouthCornerAY = 0.7, a.MouthCornerBX = 0.58, a.MouthCornerBY = 0.7;
  a.EyeMidX = 0.5, a.EyeTopY = 0.3, a.EyeDist = 0.2;
  a.MouthMinX = 0.44, a.MouthMinY = 0.66, a.MouthMaxX = 0.56, a.MouthMaxY = 0.74;
  a.Valid = true;
  ParameterBundle b;
  b.UnderEye = 0.1, b.FoldSoften = 0.2, b.EyeBrighten = 0.3, b.TeethWhiten = 0.4;
  b.Warmth = 0.6, b.Relight = 0.7, b.HairTone = 0.8;
  b.HairColorR = 0.11, b.HairColorG = 0.12, b.HairColorB = 0.13, b.HairColorAmt = 0.9;
  // A solid frame: every sample is (0.2, 0.4, 0.6), of hue 7/12, saturation 2/3, value 0.6.
  const RgbImage img = SolidImage(16, 8, 51, 102, 153);
  const Relight::Gates gates = Relight::GatesFor(a, b, true);
  const auto stats = Relight::Statistics(img, a);
  const std::vector<float> u = Relight::GpuParameters(img, a, b, gates, 32, 256, true, stats);
  ASSERT_EQ(u.size(), 78u);
  const double h = 7.0 / 12, s = 2.0 / 3, luma = 0.299 * 0.2 + 0.587 * 0.4 + 0.114 * 0.6;
  // clang-format off
  const double want[78] = {
      1, 1, 1, 16, 8, 32, 256,                              // flags, frame and mask sizes
      0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8,                    // sliders
      0.11, 0.12, 0.13, 0.9, 0.85, 0.42,                    // hair colour, factors
      0.6, 0.45, 0.4, 0.47, 0.064, 0.036,                   // under-eye centres and radii
      0.2, 0.4, 0.6, 0.2, 0.4, 0.6, luma, luma,             // cheek samples
      0.46, 0.625, 0.54, 0.625, 0.024, 0.044, 0.14, 0.05,   // folds, forehead radii
      0.5, 0.3, 0.6, 0.4, 0.4, 0.42, 0.06, 0.04,            // forehead centre, eyes
      0.5, 0.7, 0.06, 0.04, 0, 0, 0, 0.3, 0.12, 0.55,       // mouth, unused, hair tone
      h, s, 0.6, h, s, 0.6, 0.2, 0.4, 0.6,                  // eye B
      h, s, 0.6, h, s, 0.6, 0.2, 0.4, 0.6,                  // eye A
  };
  // clang-format on
  for (size_t i = 0; i < 78; ++i) {
    if (i >= 54 && i <= 56) continue;
    EXPECT_NEAR(u[i], float(want[i]), 2e-7) << "index " << i;
  }
  // The flags follow the gates and the skin mask.
  const std::vector<float> off =
      Relight::GpuParameters(img, FaceAnchors{}, ParameterBundle{}, Relight::Gates{}, 0, 0, false, stats);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 0);
  EXPECT_EQ(off[2], 0);
}

TEST(Relight, GpuPathGetsTheFrameMasksAndParameters) {
  CapturingBackend gpu;
  gpu.bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n, 7); };
  const RgbImage img = Pattern(6, 4);
  const std::vector<float> hair(4, 0.5f);
  ParameterBundle b;
  b.HairTone = 0.5;
  const RgbImage out =
      Relight::Apply(img, FaceAnchors{}, b, std::span<const float>(hair), 2, std::nullopt, 0, &gpu, nullptr);
  EXPECT_EQ(BytesOf(out), std::vector<uint8_t>(72, 7));
  ASSERT_EQ(gpu.Count("Relight"), 1u);
  EXPECT_EQ(gpu.calls[0].args, (std::vector<double>{6, 4, 1, 2, 0, 0, 78}));
  const auto want = Relight::GpuParameters(img, FaceAnchors{}, b, Relight::GatesFor(FaceAnchors{}, b, true),
                                           2, 0, false, Relight::Statistics(img, FaceAnchors{}));
  EXPECT_EQ(gpu.u, want);
}

TEST(Relight, EyeStatisticsAveragedOverFrames) {
  ScopedSettings settings{{"QUORVEL_DEBAG_EMA", "0.25"}};
  const FaceAnchors a = MouthAt(0.5, 0.7);
  ParameterBundle b;
  b.UnderEye = 0.5;
  Relight::DebagEmaState state;
  FakeComputeBackend gpu;
  // Cheek red: 0.2 on the first frame, 0.6 on the second.
  Relight::Apply(SolidImage(8, 8, 51, 102, 153), a, b, std::nullopt, 0, std::nullopt, 0, &gpu, &state);
  ASSERT_TRUE(state.IrisBStats && state.IrisAStats);
  ASSERT_EQ(state.IrisBStats->size(), 9u);
  EXPECT_NEAR((*state.IrisBStats)[6], 0.2, 1e-15) << "the first frame is stored unaveraged";
  CapturingBackend capture;
  Relight::Apply(SolidImage(8, 8, 153, 102, 51), a, b, std::nullopt, 0, std::nullopt, 0, &capture, &state);
  EXPECT_NEAR((*state.IrisBStats)[6], 0.6 * 0.25 + 0.2 * 0.75, 1e-15);
  EXPECT_NEAR((*state.IrisAStats)[8], 0.2 * 0.25 + 0.6 * 0.75, 1e-15);
  EXPECT_FLOAT_EQ(capture.u[66], 0.3f) << "the averaged statistics reach the GPU";

  // Without the under-eye slider the state is left alone.
  ParameterBundle eyes;
  eyes.EyeBrighten = 0.5;
  const auto before = *state.IrisBStats;
  Relight::Apply(SolidImage(8, 8, 0, 0, 0), a, eyes, std::nullopt, 0, std::nullopt, 0, &gpu, &state);
  EXPECT_EQ(*state.IrisBStats, before);
}

namespace {

// 100 x 100: eye B's side (columns below 50) and eye A's side each split at row 48 into an under-eye
// colour above and a cheek colour below. With the anchors of TwoSidedFace every statistics sample falls
// well inside one block, so each region mean is its block's colour.
constexpr uint8_t kUnderB[3] = {204, 102, 102};  // (0.8, 0.4, 0.4): h 0, s 0.5, v 0.8
constexpr uint8_t kCheekB[3] = {51, 153, 102};   // (0.2, 0.6, 0.4): h 5/12, s 2/3, v 0.6
constexpr uint8_t kUnderA[3] = {51, 51, 255};    // (0.2, 0.2, 1): h 2/3, s 0.8, v 1
constexpr uint8_t kCheekA[3] = {153, 153, 0};    // (0.6, 0.6, 0): h 1/6, s 1, v 0.6

RgbImage TwoSidedFrame() {
  std::vector<uint8_t> px(size_t(100) * 100 * 3);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const uint8_t* c = x < 50 ? (y < 48 ? kUnderB : kCheekB) : (y < 48 ? kUnderA : kCheekA);
      for (int k = 0; k < 3; ++k) px[(size_t(y) * 100 + x) * 3 + k] = c[k];
    }
  }
  return RgbImage(100, 100, std::move(px));
}

// Eye distance 0.4: under-eye centres at the centres of pixels (30, 39) and (70, 39), rows 0.323..0.467;
// cheeks at v = 0.543, rows 0.487..0.599. Folds, forehead and mouth lie far from both.
FaceAnchors TwoSidedFace() {
  FaceAnchors a;
  a.IrisBX = 0.305, a.IrisBY = 0.295, a.IrisAX = 0.705, a.IrisAY = 0.295, a.EyeDist = 0.4;
  a.NoseTipX = 0.5, a.NoseTipY = 0.75;
  a.MouthCornerAX = 0.4, a.MouthCornerAY = 0.9, a.MouthCornerBX = 0.6, a.MouthCornerBY = 0.9;
  a.EyeMidX = 0.505, a.EyeTopY = 0.075;
  a.MouthMinX = 0.45, a.MouthMinY = 0.85, a.MouthMaxX = 0.55, a.MouthMaxY = 0.95;
  a.Valid = true;
  return a;
}

}  // namespace

TEST(Relight, GpuParametersKeepEachEyeAndRegionApart) {
  const RgbImage img = TwoSidedFrame();
  const FaceAnchors a = TwoSidedFace();
  ParameterBundle b;
  b.UnderEye = 0.5;
  CapturingBackend gpu;
  Relight::Apply(img, a, b, std::nullopt, 0, std::nullopt, 0, &gpu, nullptr);
  ASSERT_EQ(gpu.u.size(), 78u);
  struct Case {
    size_t index;
    double want;
  };
  const Case cases[] = {
      {20, 0.305},
      {21, 0.395},
      {22, 0.705},
      {23, 0.395},  // under-eye centres
      {26, 0.2},
      {27, 0.6},
      {28, 0.4},  // cheek B sample
      {29, 0.6},
      {30, 0.6},
      {31, 0},                                        // cheek A sample
      {32, 0.299 * 0.2 + 0.587 * 0.6 + 0.114 * 0.4},  // their lumas
      {33, 0.299 * 0.6 + 0.587 * 0.6},
      {44, 0.305},
      {45, 0.295},
      {46, 0.705},
      {47, 0.295},  // eye centres
      // Eye B: under-eye h, s, v; cheek h, s, v; cheek r, g, b.
      {60, 0},
      {61, 0.5},
      {62, 0.8},
      {63, 5.0 / 12},
      {64, 2.0 / 3},
      {65, 0.6},
      {66, 0.2},
      {67, 0.6},
      {68, 0.4},
      // Eye A likewise.
      {69, 2.0 / 3},
      {70, 0.8},
      {71, 1},
      {72, 1.0 / 6},
      {73, 1},
      {74, 0.6},
      {75, 0.6},
      {76, 0.6},
      {77, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(gpu.u[c.index], c.want, 1e-6) << "index " << c.index;
}

TEST(Relight, UnderEyeRetoneOnTheProcessorUsesEachEyesStatistics) {
  // UnderEye 1 gives k = 0.85 and, at an under-eye centre, weight 0.85. The pixel has the under-eye
  // means, so the retone keeps the cheek's saturation and value with the cheek's hue: the cheek colour.
  //   eye B: (0.8, 0.4, 0.4) + ((0.2, 0.6, 0.4) - (0.8, 0.4, 0.4)) 0.85 = (0.29, 0.57, 0.4)
  //   eye A: (0.2, 0.2, 1) + ((0.6, 0.6, 0) - (0.2, 0.2, 1)) 0.85 = (0.54, 0.54, 0.15)
  const RgbImage img = TwoSidedFrame();
  ParameterBundle b;
  b.UnderEye = 1;
  const std::vector<uint8_t> out = Relit(img, TwoSidedFace(), b);
  struct Case {
    const char* name;
    int x, y;
    uint8_t want[3];
  };
  const Case cases[] = {
      {"under eye B", 30, 39, {74, 145, 102}},  // 73.95, 145.35, 102
      {"under eye A", 70, 39, {138, 138, 38}},  // 137.7, 137.7, 38.25
      {"outside the face", 2, 2, {204, 102, 102}},
      {"on a cheek", 30, 56, {51, 153, 102}},
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(out[(size_t(c.y) * 100 + c.x) * 3 + k], c.want[k]) << c.name << " channel " << k;
    }
  }
}

TEST(Relight, FoldSofteningLiftsDarkPixelsAtTheFoldsAndForehead) {
  // 20 x 20 with fold A centred on pixel (5, 13), fold B on (14, 13) and the forehead on (9, 2).
  // At a centre f = 1 and kf = FoldSoften * smoothstep(0.62, 0.26, L) * 0.42; c + kf (1 - c).
  FaceAnchors a;
  a.NoseTipX = 0.475, a.NoseTipY = 0.575;
  a.MouthCornerAX = 0.075, a.MouthCornerAY = 0.775;
  a.MouthCornerBX = 0.975, a.MouthCornerBY = 0.775;
  a.EyeMidX = 0.475, a.EyeTopY = 0.125, a.EyeDist = 0.2;
  a.IrisBX = 0.7, a.IrisBY = 0.3, a.IrisAX = 0.3, a.IrisAY = 0.3;
  a.MouthMinX = a.MouthMaxX = 0.5, a.MouthMinY = a.MouthMaxY = 0.9;
  a.Valid = true;
  struct Case {
    const char* name;
    double fold;
    uint8_t grey;
    int x, y;
    uint8_t want;
  };
  const Case cases[] = {
      {"dark, fold A", 1, 51, 5, 13, 137},  // 0.2 + 0.42 * 0.8 = 0.536 -> 136.68
      {"dark, fold B", 1, 51, 14, 13, 137},
      {"dark, forehead", 1, 51, 9, 2, 137},
      {"half strength", 0.5, 51, 5, 13, 94},         // 0.2 + 0.21 * 0.8 = 0.368 -> 93.84
      {"mid luma", 1, 112, 5, 13, 142},              // smoothstep 0.50327 -> 142.23
      {"bright is left alone", 1, 204, 5, 13, 204},  // luma 0.8 > 0.62
      {"outside every region", 1, 51, 19, 6, 51},
  };
  for (const auto& c : cases) {
    ParameterBundle b;
    b.FoldSoften = c.fold;
    const std::vector<uint8_t> out = Relit(SolidImage(20, 20, c.grey, c.grey, c.grey), a, b);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[(size_t(c.y) * 20 + c.x) * 3 + k], c.want) << c.name;
  }
}

TEST(Relight, OverlappingEyeWeightsAddAndClampAtOne) {
  // Eyes at u = 0.4 and 0.6 with radii 0.3 x 0.2: the pixel midway (u = 0.5) gets 0.7407 from each, 1 in
  // all. Grey 0.4 with EyeBrighten 1 goes all the way to 0.492 (125.46), not to 0.536 (136.76).
  FaceAnchors a = MouthAt(0.5, 0.95);
  a.IrisBX = 0.4, a.IrisAX = 0.6, a.IrisBY = a.IrisAY = 0.5, a.EyeDist = 1;
  ParameterBundle b;
  b.EyeBrighten = 1;
  const std::vector<uint8_t> out = Relit(SolidImage(11, 3, 102, 102, 102), a, b);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[(11 + 5) * 3 + k], 125);
}

TEST(Relight, HairToneAndColourOfOnePixel) {
  // Full hair mask, no skin: both weights 1.
  ParameterBundle tone;
  tone.HairTone = 1;
  ParameterBundle colour;
  colour.HairColorAmt = 1;
  colour.HairColorR = 0.6, colour.HairColorG = 0.3, colour.HairColorB = 0.1;
  struct Case {
    const char* name;
    const ParameterBundle* bundle;
    Relight::Rgb in, want;
  };
  const Case cases[] = {
      // Grey 0.2: a = smoothstep(0.1, 0.28, 0.2) = 0.58299, amt 0.49554, target 0.14.
      {"tone, dim grey",
       &tone,
       {0.2, 0.2, 0.2},
       {0.17026748971193417, 0.17026748971193417, 0.17026748971193417}},
      // Saturation 0.4 leaves a = 0.0089163 of the tone; target 0.7 * 0.4185.
      {"tone, saturated",
       &tone,
       {0.5, 0.4, 0.3},
       {0.4984307938957476, 0.39918868141289443, 0.2999465689300411}},
      {"tone, already dark", &tone, {0.08, 0.08, 0.08}, {0.08, 0.08, 0.08}},
      // Lt = 0.3669; tint c T/Lt, shade T ((L/Lt - 1) 0.5 + 1), mix = tint + (shade - tint) 0.35, 90 % of it.
      {"colour on grey",
       &colour,
       {0.5, 0.5, 0.5},
       {0.7516136549468521, 0.400806827473426, 0.16693560915780864}},
  };
  for (const auto& c : cases) {
    const Relight::Rgb out = Relight::HairPixel(c.in, 1, 0, *c.bundle);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-12) << c.name << " channel " << k;
  }
}
