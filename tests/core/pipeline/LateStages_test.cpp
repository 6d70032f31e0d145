// Skin retouch, relighting and hair masks driven through the frame step with fake backends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/detect/FaceParsing.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "core/pipeline/Retouch.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Backends::Tensor;
using QuorvelTest::BlazeFaceOutputs;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

// Fed into sliders to check that NaN input still yields fixed output bytes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parsing logits that make the left half of the frame skin and the right half background.
std::vector<float> HalfSkinLogits() {
  // Every cell gets a logit of 8 for one class against five zeros, so softmax gives that class
  // e^8/(e^8+5), about 0.998: skin (class 3) in parsing columns 0..127 and class 0 in columns
  // 128..255.
  std::vector<float> l(256 * 256 * 6, 0.0f);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) l[(size_t(y) * 256 + x) * 6 + (x < 128 ? 3 : 0)] = 8;
  return l;
}

// Captures the relight parameter array.
class CapturingBackend : public FakeComputeBackend {
 public:
  // Holds a copy of the parameter array from the latest Relight call; each call overwrites it.
  std::vector<float> u;
  std::vector<uint8_t> Relight(const PixelArray& src, int32_t w, int32_t h,
                               std::optional<std::span<const float>> hair, int32_t hairDim,
                               std::optional<std::span<const float>> skin, int32_t skinDim,
                               std::span<const float> params) override {
    // The span is copied before forwarding to the base fake, whose records (Count, calls) the
    // tests also read.
    u.assign(params.begin(), params.end());
    return FakeComputeBackend::Relight(src, w, h, hair, hairDim, skin, skinDim, params);
  }
};

struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> parsing = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> hair = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<CapturingBackend> gpu;
  // Read by the detector lambda on every run, so a test can switch the face on or off between
  // frames.
  bool face = false;

  explicit Rig(bool withGpu = false) {
    if (withGpu) gpu = std::make_shared<CapturingBackend>();
    // The lambda captures this, so the Rig must outlive every pipeline it makes.
    detector->onRunMulti = [this](auto, int32_t, int32_t, auto) { return BlazeFaceOutputs(face); };
    // A mesh of 1434 identical values: a degenerate face for tests that do not look at shape.
    mesh->onRun = [](auto, int32_t, int32_t) { return Tensor({1434}, std::vector<float>(1434, 100.0f)); };
    parsing->onRun = [](auto, int32_t, int32_t) { return Tensor({1, 256, 256, 6}, HalfSkinLogits()); };
    hair->onRun = [](auto, int32_t, int32_t) {
      // A matte of all 1.0, so any hair mask handed on is non-empty.
      return Tensor({1, 1, 512, 512}, std::vector<float>(512 * 512, 1.0f));
    };
  }
  // Slots left null mark absent models; gpu stays null unless the Rig was built with withGpu.
  std::unique_ptr<QuorvelPipeline> Make(bool withParsing = true, bool withHair = true) {
    return std::make_unique<QuorvelPipeline>(detector, detector, mesh, nullptr,
                                             withParsing ? parsing : nullptr, withHair ? hair : nullptr,
                                             nullptr, gpu);
  }
};

RgbImage Pattern(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  // Bytes cycle through 60..199 (60 + i*53 mod 140), e.g. 60, 113, 166, 79, so neighbouring pixels
  // differ and smoothing changes them.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(60 + (i * 53) % 140);
  return RgbImage(w, h, std::move(px));
}

std::vector<uint8_t> BytesOf(const RgbImage& img) {
  return {img.Bytes().begin(), img.Bytes().end()};
}

ParameterBundle Skin(double amount) {
  ParameterBundle b;
  b.SkinSmoothing = amount;
  return b;
}

}  // namespace

// Checks that 0.7 gives exactly Retouch::Apply with the parsing skin mask, that 1 gives the same
// bytes as 0.7, and that no face detection is needed.
TEST(LateStages, SkinSmoothingUsesTheParsingSkinMaskAndCapsAt07) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  const RgbImage in = Pattern(64, 48);
  const RgbImage capped = p->ProcessFrame(in, Skin(0.7));
  EXPECT_EQ(rig.detector->CallCount(), 0u) << "skin smoothing needs no face";
  EXPECT_EQ(rig.parsing->CallCount(), 1u);
  const std::vector<float> skin = Quorvel::Core::Detect::FaceParsing::ChannelMask(HalfSkinLogits(), 256, 3);
  EXPECT_EQ(BytesOf(capped), BytesOf(Retouch::Apply(in, skin, 256, 0.7)));
  EXPECT_EQ(BytesOf(p->ProcessFrame(in, Skin(1))), BytesOf(capped));
  // The background half is untouched.
  const auto out = BytesOf(capped);
  const auto src = BytesOf(in);
  // Only the first byte of each pixel in columns 40..63 is compared, all inside the background
  // half.
  for (int y = 0; y < 48; ++y)
    for (int x = 40; x < 64; ++x) ASSERT_EQ(out[(y * 64 + x) * 3], src[(y * 64 + x) * 3]) << x << "," << y;
  // Guards against a pass where retouch left every byte as it was.
  EXPECT_NE(out, src);
}

TEST(LateStages, SkinSmoothingNeedsTheParsingModel) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make(/*withParsing=*/false);
  const RgbImage in = Pattern(32, 24);
  // Without the parsing model the frame comes back as the input image itself, for a plain amount
  // and for NaN.
  EXPECT_TRUE(p->ProcessFrame(in, Skin(0.5)).SameAs(in));
  EXPECT_TRUE(p->ProcessFrame(in, Skin(kNaN)).SameAs(in));
}

// Each case gets a fresh Rig and pipeline, so nothing carries over between cases; the input is a
// solid 90 in every channel.
TEST(LateStages, NaNGradeSlidersGiveDefinedBytes) {
  // The relight gate is on for NaN; the grade's NaN channels become 0.
  ScopedSettings settings;
  struct Case {
    const char* name;
    double warmth, relight;
    uint8_t want[3];
  };
  const Case cases[] = {
      {"warmth NaN", kNaN, 0.5, {0, 90, 0}},
      {"relight NaN", 0.5, kNaN, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto p = rig.Make();
    ParameterBundle b;
    b.Warmth = c.warmth;
    b.Relight = c.relight;
    const RgbImage in(8, 6, std::vector<uint8_t>(8 * 6 * 3, 90));
    const auto out = BytesOf(p->ProcessFrame(in, b));
    // The detector runs with face left false, which shows the relight gate opened.
    EXPECT_GT(rig.detector->CallCount(), 0u) << c.name;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.want[i % 3]) << c.name << " at " << i;
  }
}

TEST(LateStages, WarmthWithoutAFaceGradesTheWholeFrame) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  ParameterBundle b;
  b.Warmth = 0.75;
  const RgbImage frame(6, 4, [] {
    std::vector<uint8_t> px;
    for (int i = 0; i < 24; ++i) px.insert(px.end(), {100, 150, 200});
    return px;
  }());
  const auto out = BytesOf(p->ProcessFrame(frame, b));
  for (size_t i = 0; i < out.size(); i += 3) {
    // Warmth 0.75 moves red up and blue down by 13 each (100 to 113, 200 to 187) and leaves green
    // at 150, on every pixel since no face was found.
    EXPECT_EQ(out[i], 113);
    EXPECT_EQ(out[i + 1], 150);
    EXPECT_EQ(out[i + 2], 187);
  }
}

TEST(LateStages, HairToningHandsBothMasksAndACleanedBundleToRelight) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  rig.face = true;
  auto p = rig.Make();
  ParameterBundle b;
  b.HairTone = 0.5;
  b.HairColorAmt = 0.7;  // not offered: relighting gets 0
  b.FoldSoften = 0.3;    // handled by its own stage: relighting gets 0
  const RgbImage in = Pattern(64, 48);
  p->ProcessFrame(in, b);
  EXPECT_EQ(rig.hair->CallCount(), 1u);
  ASSERT_EQ(rig.gpu->Count("Relight"), 1u);
  // Here: a 64 x 48 frame, a hair mask of side 512, the parsing skin mask of side 256, and 78
  // parameters.
  const auto& args = rig.gpu->calls.back().args;  // w, h, hair given, hair side, skin given, skin side, count
  EXPECT_EQ(args, (std::vector<double>{64, 48, 1, 512, 1, 256, 78}));
  ASSERT_EQ(rig.gpu->u.size(), 78u);
  // Slots 1 and 2 flag the hair and skin masks; slot 13 carries HairTone as given, while slots 8
  // and 17 are zeroed even though their sliders were set.
  EXPECT_EQ(rig.gpu->u[1], 1) << "hair on";
  EXPECT_EQ(rig.gpu->u[2], 1) << "skin mask given";
  EXPECT_EQ(rig.gpu->u[8], 0) << "fold softening";
  EXPECT_EQ(rig.gpu->u[13], 0.5f) << "hair tone";
  EXPECT_EQ(rig.gpu->u[17], 0) << "hair colour amount";
  EXPECT_EQ(p->Hair().frameCount, 1);
}

TEST(LateStages, HairToneAloneFindsTheFaceWithoutItsMesh) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  rig.face = true;
  auto p = rig.Make();
  ParameterBundle b;
  b.HairTone = 0.4;
  p->ProcessFrame(Pattern(64, 48), b);
  EXPECT_GT(rig.detector->CallCount(), 0u);
  EXPECT_EQ(rig.mesh->CallCount(), 0u) << "no face slider: no mesh";
  EXPECT_EQ(rig.parsing->CallCount(), 1u) << "the skin mask for the hair";
  EXPECT_EQ(rig.hair->CallCount(), 1u);
  ASSERT_EQ(rig.gpu->u.size(), 78u);
  // The mesh never runs, so slot 0 stays 0 and the face steps of relight are off while hair toning
  // still runs.
  EXPECT_EQ(rig.gpu->u[0], 0) << "anchors without a mesh are not valid: face steps off";
  EXPECT_EQ(rig.gpu->u[1], 1);
}

TEST(LateStages, LosingTheFaceDropsTheHairMask) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  rig.face = true;
  auto p = rig.Make();
  ParameterBundle b;
  b.HairTone = 0.5;  // hair alone: the detector runs without the mesh, so nothing holds the face
  const RgbImage in = Pattern(64, 48);
  p->ProcessFrame(in, b);
  ASSERT_NE(p->Hair().maskPrev, nullptr);
  rig.face = false;
  for (int i = 0; i < 2; ++i) p->ProcessFrame(in, b);  // the detector may skip one call while it holds a box
  // Once the detector reports no face, the stored hair mask is dropped.
  EXPECT_EQ(p->Hair().maskPrev, nullptr);
  // With neither a mask nor another slider relighting has nothing to do.
  const size_t relights = rig.gpu->Count("Relight");
  p->ProcessFrame(in, b);
  EXPECT_EQ(rig.gpu->Count("Relight"), relights);
}

TEST(LateStages, NoHairModelMeansNoHairMask) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  rig.face = true;
  auto p = rig.Make(/*withParsing=*/true, /*withHair=*/false);
  ParameterBundle b;
  b.HairTone = 0.5;
  b.Relight = 0.6;
  p->ProcessFrame(Pattern(32, 24), b);
  // No hair model means parsing does not run either; Relight still runs for the relight slider,
  // with no masks and sides of 0.
  EXPECT_EQ(rig.parsing->CallCount(), 0u) << "the parsing gate follows the hair gate";
  ASSERT_EQ(rig.gpu->Count("Relight"), 1u);
  EXPECT_EQ(rig.gpu->calls.back().args, (std::vector<double>{32, 24, 0, 0, 0, 0, 78}));
}

TEST(LateStages, EyeStatisticsClearedWithoutUnderEye) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  ParameterBundle b;
  b.EyeBrighten = 0.5;
  p->ProcessFrame(Pattern(32, 24), b);
  // EyeBrighten alone leaves both iris statistics empty.
  EXPECT_FALSE(p->EyeStats().IrisBStats.has_value());
  EXPECT_FALSE(p->EyeStats().IrisAStats.has_value());
}
