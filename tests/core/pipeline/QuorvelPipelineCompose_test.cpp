/*
 * Tests how QuorvelPipeline composes a de-aged face back into a frame. ComposeDeage picks a blend
 * mode from settings variables, maps the younger slider to a strength, and sends the work either
 * to one fused backend call, to a capped processor composite or to the plain composite, then runs
 * finishing passes. Each test builds a Scene, sets variables through ScopedSettings and runs a
 * pipeline with or without a FakeComputeBackend. It then compares the output bytes with the
 * DeageComposite function that path should reach, or checks the backend's recorded op names and
 * arguments. The later groups cover DeageFinishRoi's region choice and WarpMaskToFrame's 8-bit
 * quantisation and bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/errors/Exceptions.h"
#include "core/imaging/Warp.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using Imaging::Warp;
using Maths::Affine2D;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::ScopedSettings;

namespace {

// Builds a repeatable noisy image from a seed, so faces built from different seeds differ and each
// mode gives distinct bytes.
RgbImage Textured(int w, int h, int seed) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  // The state starts from the seed; each step below is a multiply-add on 32 bits, and the top 8
  // bits of the new state pick the byte.
  uint32_t x = uint32_t(seed) * 2654435761u + 7;
  for (auto& v : px) {
    x = x * 1664525u + 1013904223u;
    // (x >> 24) % 180 is 0..179, so every byte lies in 40..219.
    v = uint8_t(40 + (x >> 24) % 180);
  }
  return RgbImage(w, h, std::move(px));
}

// Every channel of every pixel is v.
RgbImage Gray(int w, int h, uint8_t v) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, v));
}

// Compares sizes first, so std::equal never reads past the end of b.
bool SameBytes(const RgbImage& a, const RgbImage& b) {
  return a.Bytes().size() == b.Bytes().size() &&
         std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin());
}

// Every collaborator is null except the compute backend; with no backend the processor paths run.
std::unique_ptr<QuorvelPipeline> MakePipeline(std::shared_ptr<FakeComputeBackend> compute = nullptr) {
  return std::make_unique<QuorvelPipeline>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           std::move(compute));
}

// Sets the pipeline's copies of the sharpness and smoothness sliders the way the frame step does.
void SetFrameSliders(QuorvelPipeline& p, double sharpness, double smoothness) {
  // Only the two slider fields are set; the 2 x 2 black frame just carries the bundle into the
  // pipeline.
  ParameterBundle b;
  b.YoungerSharpness = sharpness;
  b.YoungerSmoothness = smoothness;
  p.ProcessFrame(Gray(2, 2, 0), b);
}

// A small frame with a canonical face that covers it; the transform's a1 and a2 differ.
struct Scene {
  // These must match the images below: a 64 x 48 frame and 32 x 32 canonical faces, since the warp
  // helpers pass them on.
  int W = 64, H = 48, dim = 32;
  RgbImage frame = Textured(64, 48, 1);
  // Seeds 2 and 3 give a de-aged face and an aligned face whose bytes differ, which the detail
  // cases below need.
  RgbImage deaged = Textured(32, 32, 2);
  RgbImage aligned = Textured(32, 32, 3);
  std::vector<float> mask;
  // Per-channel bias; the fused call receives it as its arguments 3 to 5.
  std::vector<double> bias{1.5, -2, 0.5};
  // Fields in order a0, a1, a2, a3, tx, ty. The backend receives a0 a2 a1 a3, so a1 = 0.02 and a2
  // = -0.03 must differ for a swapped order to show.
  Affine2D A{0.3, 0.02, -0.03, 0.3, 4, 2};

  // The mask is 1 within 2 pixels of (14, 12) and falls linearly to 0 at distance 12. For example,
  // at (24, 12) the distance is 10 and the value is 1.2 - 1 = 0.2.
  Scene() {
    mask.resize(size_t(dim) * dim);
    for (int y = 0; y < dim; ++y) {
      for (int x = 0; x < dim; ++x)
        mask[size_t(y) * dim + x] = float(std::clamp(1.2 - std::hypot(x - 14, y - 12) / 10, 0.0, 1.0));
    }
  }
  // The younger value goes in raw; f replaces the scene's frame when a test needs another size.
  RgbImage Compose(QuorvelPipeline& p, double younger, const RgbImage* f = nullptr) const {
    return p.ComposeDeage(f ? *f : frame, deaged, aligned, dim, mask, bias, younger, A);
  }
  // The pipeline's own mask warp, used to build expected results the same way the pipeline does.
  std::vector<float> MaskF() const { return QuorvelPipeline::WarpMaskToFrame(mask, A, W, H); }
  RgbImage DeagedF(const RgbImage* face = nullptr) const {
    return Warp::ToFrame(face ? *face : deaged, A, W, H);
  }
  RgbImage AlignedF() const { return Warp::ToFrame(aligned, A, W, H); }
  // The default composite as a reference. t is the already-curved strength, not the younger value.
  RgbImage Plain(double t, const RgbImage* face = nullptr) const {
    return DeageComposite::Apply(frame, DeagedF(face), AlignedF(), MaskF(), bias, t);
  }
};

}  // namespace

// --- Mode choice ---

TEST(ComposeDeage, ModeTable) {
  // Table test. Each case sets some variables and expects ComposeDeage to equal exactly one
  // DeageComposite call with the listed arguments.
  const Scene s;
  // The default curve gives the strength younger^0.75, so younger 0.3 gives about 0.405.
  const double t = std::pow(0.3, 0.75);
  const RgbImage dF = s.DeagedF();
  const auto mF = s.MaskF();
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* name;
    Env env;
    std::function<RgbImage()> want;
    // Cases that expect the plain composite skip the check that the result differs from it.
    bool isDefault = false;
    double sharpness = 0;  // the frame's sharpness slider
  };
  auto plain = [&] { return s.Plain(t); };
  // Returns a factory, so each case's expected image is built only when the loop reaches it. The
  // defaults are sigma 5 and color 14; unsharp is 0 and the last argument is 3.0.
  auto detail = [&](double gain, double clamp = 16, double protect = 12) {
    // gain, clamp and protect are copied because this lambda outlives the call; s, dF and mF are
    // captured by reference and outlive the loop.
    return [&, gain, clamp, protect] {
      return DeageComposite::ApplyDeageDetailTransfer(s.frame, dF, mF, t, 5, clamp, 14, gain, protect, 0,
                                                      3.0);
    };
  };
  // The rows fix the precedence. Detail needs DETAIL to be exactly "1" and no LOWPASS or MODELGAIN
  // present, even "0" or empty. A positive MODELGAIN beats SMOOTHGAIN and FREQSWAP, and a negative
  // one falls through to FREQSWAP. SMOOTHGAIN takes FREQSWAP as its coarse sigma. FS2BAND ignores
  // an unparsable SMOOTHGAIN. FSCOLORLOCK accepts "1" but not "yes". LOWPASS runs when FREQSWAP is
  // 0. A set of only empty variables gives the plain composite.
  const Case cases[] = {
      {"nothing set", {}, plain, true},
      {"detail", {{"QUORVEL_DEAGE_DETAIL", "1"}}, detail(2.5)},
      {"detail not exactly 1", {{"QUORVEL_DEAGE_DETAIL", " 1"}}, plain, true},
      {"detail blocked by a lowpass of 0",
       {{"QUORVEL_DEAGE_DETAIL", "1"}, {"QUORVEL_DEAGE_LOWPASS", "0"}},
       plain,
       true},
      {"detail blocked by an empty modelgain",
       {{"QUORVEL_DEAGE_DETAIL", "1"}, {"QUORVEL_DEAGE_MODELGAIN", ""}},
       plain,
       true},
      {"detail with its values",
       {{"QUORVEL_DEAGE_DETAIL", "1"},
        {"QUORVEL_DEAGE_DETAIL_SIGMA", "3"},
        {"QUORVEL_DEAGE_DETAIL_CLAMP", "-1"},
        {"QUORVEL_DEAGE_DETAIL_COLOR", "-2"},
        {"QUORVEL_DEAGE_DETAIL_GAIN", "0"},
        {"QUORVEL_DEAGE_DETAIL_PROTECT", "-5"},
        {"QUORVEL_DEAGE_UNSHARP", "0.5"}},
       [&] {
         // Sigma 3 is taken. The clamp of -1 falls back to 16, while color -2, gain 0, protect -5
         // and unsharp 0.5 pass as given.
         return DeageComposite::ApplyDeageDetailTransfer(s.frame, dF, mF, t, 3, 16, -2, 0, -5, 0.5, 3.0);
       }},
      // The detail gain follows the sharpness slider: clamp(2.5 x sharpness + 2.5, 0, 6).
      // A detail clamp that never bites and no protect term (these faces differ everywhere) let every
      // gain show.
      {"detail gain from the slider",
       {{"QUORVEL_DEAGE_DETAIL", "1"},
        {"QUORVEL_DEAGE_DETAIL_CLAMP", "1000"},
        {"QUORVEL_DEAGE_DETAIL_PROTECT", "0"}},
       detail(4, 1000, 0),
       false,
       0.6},
      {"detail gain capped at 6",
       {{"QUORVEL_DEAGE_DETAIL", "1"},
        {"QUORVEL_DEAGE_DETAIL_CLAMP", "1000"},
        {"QUORVEL_DEAGE_DETAIL_PROTECT", "0"}},
       detail(6, 1000, 0),
       false,
       2},
      {"detail gain held at 0",
       {{"QUORVEL_DEAGE_DETAIL", "1"},
        {"QUORVEL_DEAGE_DETAIL_CLAMP", "1000"},
        {"QUORVEL_DEAGE_DETAIL_PROTECT", "0"}},
       detail(0, 1000, 0),
       false,
       -1.5},
      {"modelgain before smoothgain",
       {{"QUORVEL_DEAGE_SMOOTHGAIN", "3"}, {"QUORVEL_DEAGE_MODELGAIN", "4"}},
       [&] { return DeageComposite::ApplyDeageModelGain(s.frame, dF, s.AlignedF(), mF, t, 4, 0.85, 1.75); }},
      {"modelgain",
       {{"QUORVEL_DEAGE_MODELGAIN", "4"}, {"QUORVEL_DEAGE_FREQSWAP", "6"}},
       [&] { return DeageComposite::ApplyDeageModelGain(s.frame, dF, s.AlignedF(), mF, t, 4, 0.85, 1.75); }},
      {"modelgain with strength and floor",
       {{"QUORVEL_DEAGE_MODELGAIN", "2"},
        {"QUORVEL_DEAGE_MODELGAIN_STRENGTH", "3"},
        {"QUORVEL_DEAGE_FSDARKFLOOR", "0.5"}},
       [&] { return DeageComposite::ApplyDeageModelGain(s.frame, dF, s.AlignedF(), mF, t, 2, 0.5, 3); }},
      {"negative modelgain falls through to freqswap",
       {{"QUORVEL_DEAGE_MODELGAIN", "-1"}, {"QUORVEL_DEAGE_FREQSWAP", "6"}},
       [&] { return DeageComposite::ApplyFreqSwap(s.frame, dF, mF, t, 6, 12, 1, false, 0.85); }},
      {"smoothgain takes freqswap as its coarse sigma",
       {{"QUORVEL_DEAGE_SMOOTHGAIN", "3"}, {"QUORVEL_DEAGE_FREQSWAP", "6"}},
       [&] { return DeageComposite::ApplyDeageSmoothGain(s.frame, dF, mF, t, 6, 3, 4, 0.85); }},
      {"two band",
       {{"QUORVEL_DEAGE_FS2BAND", "2"}},
       [&] { return DeageComposite::ApplyFreqSwapTwoBand(s.frame, dF, mF, t, 8, 2, 4, 25, false, 0.85); }},
      {"two band with its values",
       {{"QUORVEL_DEAGE_FS2BAND", "2"},
        {"QUORVEL_DEAGE_SMOOTHGAIN", "abc"},
        {"QUORVEL_DEAGE_FSCOLORLOCK", "1"},
        {"QUORVEL_DEAGE_FSCLAMPMID", "3"},
        {"QUORVEL_DEAGE_FSCLAMPFINE", "10"}},
       [&] { return DeageComposite::ApplyFreqSwapTwoBand(s.frame, dF, mF, t, 8, 2, 3, 10, true, 0.85); }},
      {"freqswap with its values",
       {{"QUORVEL_DEAGE_FREQSWAP", "2.5"},
        {"QUORVEL_DEAGE_FSCLAMP", "5"},
        {"QUORVEL_DEAGE_FSGAIN", "1.5"},
        {"QUORVEL_DEAGE_FSCOLORLOCK", "yes"}},
       [&] { return DeageComposite::ApplyFreqSwap(s.frame, dF, mF, t, 2.5, 5, 1.5, false, 0.85); }},
      {"lowpass",
       {{"QUORVEL_DEAGE_LOWPASS", "3"}, {"QUORVEL_DEAGE_FREQSWAP", "0"}},
       [&] { return DeageComposite::ApplyLowpass(s.frame, dF, s.AlignedF(), mF, s.bias, t, 3); }},
      {"every mode variable empty",
       {{"QUORVEL_DEAGE_MODELGAIN", ""},
        {"QUORVEL_DEAGE_SMOOTHGAIN", ""},
        {"QUORVEL_DEAGE_FS2BAND", ""},
        {"QUORVEL_DEAGE_FREQSWAP", ""},
        {"QUORVEL_DEAGE_LOWPASS", ""}},
       plain,
       true},
  };
  // Built once, because plain calls DeageComposite directly and ignores the settings.
  const RgbImage plainResult = plain();
  for (const Case& c : cases) {
    // Each case gets a fresh ScopedSettings, so it runs with only its own variables.
    ScopedSettings env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    // Each case gets a new pipeline, because some settings, such as the gamma exponent and the
    // compose limit, are kept for a pipeline's life.
    auto p = MakePipeline();
    // Gain traces: sharpness 0.6 gives 2.5 x 0.6 + 2.5 = 4; sharpness 2 gives 7.5, capped to 6;
    // sharpness -1.5 gives -1.25, held at 0.
    if (c.sharpness != 0) SetFrameSliders(*p, c.sharpness, 0);
    const RgbImage got = s.Compose(*p, 0.3);
    const RgbImage want = c.want();
    EXPECT_TRUE(SameBytes(got, want)) << c.name;
    // A case that expects another mode must differ from the default composite, or it proves nothing.
    if (c.isDefault) continue;
    EXPECT_FALSE(SameBytes(want, plainResult)) << c.name;
  }
}

// Unlike the gamma exponent, mode variables are read on each call: the same pipeline gives the
// plain composite first and the lowpass one after LOWPASS is set.
TEST(ComposeDeage, ModeIsReadOnEveryCall) {
  const Scene s;
  ScopedSettings env;
  auto p = MakePipeline();
  const RgbImage first = s.Compose(*p, 0.3);
  env.Set("QUORVEL_DEAGE_LOWPASS", "3");
  const RgbImage second = s.Compose(*p, 0.3);
  EXPECT_TRUE(SameBytes(first, s.Plain(std::pow(0.3, 0.75))));
  EXPECT_FALSE(SameBytes(first, second));
}

// In a non-default mode with a backend, the mask, the de-aged face and the aligned face are warped
// there, then two blurs run, and no fused composite is called.
TEST(ComposeDeage, ModesWarpMaskThenFaceThenAlignedWithTheBackend) {
  const Scene s;
  auto fake = std::make_shared<FakeComputeBackend>();
  ScopedSettings env({{"QUORVEL_DEAGE_MODELGAIN", "4"}});
  auto p = MakePipeline(fake);
  s.Compose(*p, 0.3);
  std::vector<std::string> ops;
  for (const auto& c : fake->calls) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"AffineWarp", "AffineWarp", "AffineWarp", "GaussianBlur",
                                           "GaussianBlur"}));
  // The mask warp reads the padded 8-bit mask; the face warps the canonical images, all with a0 a2 a1 a3.
  EXPECT_EQ(fake->calls[0].args[0], s.dim + 2);
  for (int i = 1; i < 3; ++i) {
    // Source 32 x 32, target 64 x 48, then a0 a2 a1 a3 tx ty. Scene's A is {0.3, 0.02, -0.03, 0.3,
    // 4, 2}, so the off-diagonals arrive swapped.
    EXPECT_EQ(fake->calls[i].args, (std::vector<double>{32, 32, 64, 48, 0.3, -0.03, 0.02, 0.3, 4, 2}));
  }
  EXPECT_EQ(fake->calls[3].args, (std::vector<double>{64, 48, 3, 4}));
  EXPECT_EQ(fake->Count("DeageFused"), 0u);
}

// --- Strength, band boost and the default composite ---

TEST(ComposeDeage, StrengthCurveReachesTheFusedComposite) {
  // The strength is argument 6 of DeageFused. Expected values: 1.5 clamps to 1; 0.25 gives
  // 0.25^0.75, about 0.354; -0.5 and NaN give 0; gamma 2 gives 0.0625; gamma 0 is rejected and
  // 0.75 stays.
  const Scene s;
  auto amountFor = [&](double younger) {
    auto fake = std::make_shared<FakeComputeBackend>();
    auto p = MakePipeline(fake);
    s.Compose(*p, younger);
    EXPECT_EQ(fake->Count("DeageFused"), 1u);
    // Returns -1 when the last call is not the fused one, so a misplaced call fails the comparison
    // instead of reading the wrong arguments.
    return fake->calls.back().op == "DeageFused" ? fake->calls.back().args[6] : -1.0;
  };
  // With a fill gain of 0 and no sliders, no DeageFinish call follows, so the fused call is the
  // last one recorded.
  ScopedSettings env({{"QUORVEL_DEAGE_REJFILL", "0"}});
  EXPECT_DOUBLE_EQ(amountFor(1.5), 1.0);
  EXPECT_DOUBLE_EQ(amountFor(0.25), std::pow(0.25, 0.75));
  EXPECT_DOUBLE_EQ(amountFor(-0.5), 0.0);
  EXPECT_DOUBLE_EQ(amountFor(std::nan("")), 0.0);
  env.Set("QUORVEL_DEAGE_GAMMA", "2");
  EXPECT_DOUBLE_EQ(amountFor(0.25), 0.0625);
  env.Set("QUORVEL_DEAGE_GAMMA", "0");
  EXPECT_DOUBLE_EQ(amountFor(0.25), std::pow(0.25, 0.75));

  // The exponent is kept for the pipeline's life.
  env.Set("QUORVEL_DEAGE_GAMMA", "1");
  auto fake = std::make_shared<FakeComputeBackend>();
  auto p = MakePipeline(fake);
  s.Compose(*p, 0.25);
  env.Set("QUORVEL_DEAGE_GAMMA", "2");
  s.Compose(*p, 0.25);
  // Both calls use exponent 1, even though GAMMA was 2 before the second call.
  EXPECT_DOUBLE_EQ(fake->calls[0].args[6], 0.25);
  EXPECT_DOUBLE_EQ(fake->calls[1].args[6], 0.25);
}

// A 720-row frame is not above the default limit of 720 rows, so the fused call receives W, H,
// dim, the three biases, the strength and a0 a2 a1 a3 tx ty.
TEST(ComposeDeage, FusedCompositeTakesTheTransformInRowOrder) {
  Scene s;
  s.W = 1280;
  s.H = 720;
  const RgbImage frame = Gray(1280, 720, 90);
  auto fake = std::make_shared<FakeComputeBackend>();
  // The fake answers every op with n bytes of 7, so out.Bytes()[0] == 7 proves the output came
  // from the backend.
  fake->bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n, 7); };
  ScopedSettings env;
  auto p = MakePipeline(fake);
  const RgbImage out = s.Compose(*p, 0.3, &frame);
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].op, "DeageFused");
  EXPECT_EQ(fake->calls[0].args, (std::vector<double>{1280, 720, 32, 1.5, -2, 0.5, std::pow(0.3, 0.75), 0.3,
                                                      -0.03, 0.02, 0.3, 4, 2}));
  EXPECT_EQ(out.Width(), 1280);
  EXPECT_EQ(out.Bytes()[0], 7);
}

// The default limit is 720 rows. A 1080-row frame is composed by ApplyCapped on the processor with
// no backend call at all, not even a warp. Raising the limit to 1080 sends the same frame to the
// fused call.
TEST(ComposeDeage, TallFramesUseTheCappedComposite) {
  const Scene s;
  ScopedSettings env;
  // Full HD with a backend: capped on the processor, no fused call; the same frame under a limit of
  // 1080 rows goes to the backend.
  const RgbImage hd = Gray(1920, 1080, 90);
  {
    auto fake = std::make_shared<FakeComputeBackend>();
    auto p = MakePipeline(fake);
    const RgbImage out = s.Compose(*p, 0.3, &hd);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_TRUE(SameBytes(out, DeageComposite::ApplyCapped(hd, s.deaged, s.aligned, s.dim, s.mask, s.bias,
                                                           std::pow(0.3, 0.75), s.A, 720)));
  }
  env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "1080");
  {
    auto fake = std::make_shared<FakeComputeBackend>();
    auto p = MakePipeline(fake);
    s.Compose(*p, 0.3, &hd);
    EXPECT_EQ(fake->Count("DeageFused"), 1u);
  }
  // A frame exactly as tall as the limit is not capped; one row more is.
  env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "48");
  {
    auto fake = std::make_shared<FakeComputeBackend>();
    auto p = MakePipeline(fake);
    s.Compose(*p, 0.3);
    EXPECT_EQ(fake->Count("DeageFused"), 1u);
  }
  env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "47");
  {
    auto fake = std::make_shared<FakeComputeBackend>();
    auto p = MakePipeline(fake);
    s.Compose(*p, 0.3);
    EXPECT_EQ(fake->Count("DeageFused"), 0u);
    // The limit is kept per pipeline.
    env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "100");
    s.Compose(*p, 0.3);
    EXPECT_EQ(fake->Count("DeageFused"), 0u);
    // The second call still uses 47 although the variable now reads 100.
    EXPECT_EQ(p->ComposeMax(), 47);
  }
  // Without a backend: the capped composite above the limit, the plain composite otherwise.
  env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "40");
  auto p = MakePipeline();
  EXPECT_TRUE(
      SameBytes(s.Compose(*p, 0.3), DeageComposite::ApplyCapped(s.frame, s.deaged, s.aligned, s.dim, s.mask,
                                                                s.bias, std::pow(0.3, 0.75), s.A, 40)));
  env.Set("QUORVEL_DEAGE_COMPOSE_MAX", "x");
  // An unparsable limit does not cap the 48-row frame, so a pipeline without a backend gives the
  // plain composite.
  EXPECT_TRUE(SameBytes(s.Compose(*MakePipeline(), 0.3), s.Plain(std::pow(0.3, 0.75))));
}

TEST(ComposeDeage, BandBoostRunsAboveItsStartOnly) {
  const Scene s;
  ScopedSettings env({{"QUORVEL_DEAGE_REJFILL", "0"}, {"QUORVEL_DEAGE_BANDBOOST", "1"}});
  const double t = std::pow(0.75, 0.75);
  // Arguments: younger 0.75, start 0.5, then the blur sigma, 8 by default and 3 once
  // BANDBOOST_SIGMA is set below.
  const RgbImage boosted = DeageComposite::BoostResidualBand(s.deaged, s.aligned, s.dim, 0.75, 0.5, 1, 8);
  EXPECT_TRUE(SameBytes(s.Compose(*MakePipeline(), 0.75), s.Plain(t, &boosted)));
  // Without this check, a boost that did nothing would make the first comparison pass vacuously.
  EXPECT_FALSE(SameBytes(s.Plain(t, &boosted), s.Plain(t)));
  EXPECT_TRUE(SameBytes(s.Compose(*MakePipeline(), 0.5), s.Plain(std::pow(0.5, 0.75))));
  env.Set("QUORVEL_DEAGE_BANDBOOST_START", "0.8");
  EXPECT_TRUE(SameBytes(s.Compose(*MakePipeline(), 0.75), s.Plain(t)));
  env.Set("QUORVEL_DEAGE_BANDBOOST_START", "1");  // out of range: 0.5
  env.Set("QUORVEL_DEAGE_BANDBOOST_SIGMA", "3");
  const RgbImage sharper = DeageComposite::BoostResidualBand(s.deaged, s.aligned, s.dim, 0.75, 0.5, 1, 3);
  EXPECT_TRUE(SameBytes(s.Compose(*MakePipeline(), 0.75), s.Plain(t, &sharper)));

  // With a backend the boost blurs there, and the fused composite follows.
  auto fake = std::make_shared<FakeComputeBackend>();
  s.Compose(*MakePipeline(fake), 0.75);
  ASSERT_EQ(fake->calls.size(), 2u);
  // The boost blurs the 32 x 32 canonical image on the backend with sigma 3. The warps are not
  // separate calls because they happen inside the fused composite.
  EXPECT_EQ(fake->calls[0].args, (std::vector<double>{32, 32, 1, 3}));
  EXPECT_EQ(fake->calls[1].op, "DeageFused");
}

// A 31-wide face throws ArgumentError. Two bias values, or a 100-value mask where dim 32 needs
// 1024, throw IndexOutOfRangeError.
TEST(ComposeDeage, RefusesMismatchedInputs) {
  const Scene s;
  ScopedSettings env;
  auto p = MakePipeline();
  EXPECT_THROW(p->ComposeDeage(s.frame, Gray(31, 32, 0), s.aligned, 32, s.mask, s.bias, 0.5, s.A),
               ArgumentError);
  EXPECT_THROW(p->ComposeDeage(s.frame, s.deaged, s.aligned, 32, s.mask, std::vector<double>{1, 2}, 0.5, s.A),
               IndexOutOfRangeError);
  EXPECT_THROW(p->ComposeDeage(s.frame, s.deaged, s.aligned, 32, std::vector<float>(100), s.bias, 0.5, s.A),
               IndexOutOfRangeError);
}

// --- Finishing ---

namespace {

// Records whether DeageFinish ran and with what arguments; ran stays false when no such call is
// made.
struct FinishCall {
  bool ran = false;
  std::vector<double> args;  // w, h, dim, a, b, c, d, tx, ty, gain, lumaSigma, cap, floor, range, soft,
                             // broad, broadK, k, sharpSigma
};

// Uses a fresh backend and pipeline for each run; if more than one DeageFinish call were made, the
// last one would be kept.
FinishCall FinishFor(const Scene& s, double younger, double sharpness, double smoothness) {
  auto fake = std::make_shared<FakeComputeBackend>();
  auto p = MakePipeline(fake);
  SetFrameSliders(*p, sharpness, smoothness);
  s.Compose(*p, younger);
  FinishCall r;
  for (const auto& c : fake->calls) {
    if (c.op == "DeageFinish") r = {true, c.args};
  }
  return r;
}

}  // namespace

TEST(ComposeDeage, FinishingAmounts) {
  const Scene s;
  // FINISH_ROI 0 selects whole-frame finishing, so the call gets the 64 x 48 frame and the
  // transform without a region offset.
  ScopedSettings env({{"QUORVEL_FINISH_ROI", "0"}});
  // Below the fill start and no sliders: nothing to finish.
  EXPECT_FALSE(FinishFor(s, 0.3, 0, 0).ran);
  // A sharpness of 1e-4 is not above the threshold, so the sharpening pass stays off.
  EXPECT_FALSE(FinishFor(s, 0.3, 1e-4, 0).ran);

  // younger 0.7: rf = 0.4, amount 0.64, with the default values and no sharpening.
  const FinishCall a = FinishFor(s, 0.7, 0, 0);
  // Trace: rf = (0.7 - 0.4) / 0.6 x 0.8 = 0.4, and the amount is 0.4 x 1.6.
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(std::vector<double>(a.args.begin(), a.args.begin() + 9),
            (std::vector<double>{64, 48, 32, 0.3, -0.03, 0.02, 0.3, 4, 2}));
  EXPECT_NEAR(a.args[9], 0.64, 1e-12);
  // Default companions: lumaSigma 15, cap 80, floor 35, range 40, soft 2.5, broad 45, broadK 1,
  // sharpening 0 and sharpSigma 1.4.
  EXPECT_EQ(std::vector<double>(a.args.begin() + 10, a.args.end()),
            (std::vector<double>{15, 80, 35, 40, 2.5, 45, 1, 0, 1.4}));

  // younger 1 and smoothness 0.5: (0.5 x 0.2 + 0.8) x 1.6.
  EXPECT_NEAR(FinishFor(s, 1.0, 0, 0.5).args[9], 1.44, 1e-12);
  // Sharpness alone: clamp(sharp, -1, 1) x 3.
  const FinishCall sh = FinishFor(s, 0.3, 0.5, 0);
  ASSERT_TRUE(sh.ran);
  // With rf = 0 the fill amount is 0; the sharpening amount is 0.5 x 3.
  EXPECT_EQ(sh.args[9], 0);
  EXPECT_EQ(sh.args[17], 1.5);
  // Sharpness 7 clamps to 1, so the sharpening amount is 3.
  EXPECT_EQ(FinishFor(s, 0.3, 7, 0).args[17], 3);
  // Just above the 1e-4 thresholds both passes run, on either sign of the sharpness.
  const struct {
    double sharpness, smoothness, amount, sharpAmount;
  } small[] = {{2e-4, 0, 0, 6e-4}, {-2e-4, 0, 0, -6e-4}, {0, 2e-4, 2e-4 * 1.6, 0}, {0, 1e-4, -1, 0}};
  for (const auto& c : small) {
    const FinishCall r = FinishFor(s, 0.3, c.sharpness, c.smoothness);
    ASSERT_EQ(r.ran, c.amount >= 0) << c.sharpness << " " << c.smoothness;
    if (!r.ran) continue;
    EXPECT_NEAR(r.args[9], c.amount, 1e-15) << c.sharpness << " " << c.smoothness;
    EXPECT_NEAR(r.args[17], c.sharpAmount, 1e-15) << c.sharpness << " " << c.smoothness;
  }
  // A fill gain above 1 counts as 1: at younger 1 rf = 2, so the amount is smoothMax whatever the
  // smoothness; at younger 0.55 rf = 0.25 x 2 = 0.5 and the amount is (0.5 x 0.5 + 0.5) x 1.6.
  env.Set("QUORVEL_DEAGE_REJFILL", "2");
  EXPECT_NEAR(FinishFor(s, 1.0, 0, 0.5).args[9], 1.6, 1e-12);
  EXPECT_NEAR(FinishFor(s, 0.55, 0, 0.5).args[9], 1.2, 1e-12);
  // nullopt removes the variable, so the default fill gain applies again.
  env.Set("QUORVEL_DEAGE_REJFILL", std::nullopt);

  // Variables: the SMOOTH and SHARP overrides take any real; the companions their accepted ranges.
  env.Set("QUORVEL_DEAGE_SHARP", "-2");
  env.Set("QUORVEL_DEAGE_SHARP_SIGMA", "2");
  env.Set("QUORVEL_DEAGE_SHARP_MAX", "0");
  env.Set("QUORVEL_DEAGE_SMOOTH", "0.25");
  env.Set("QUORVEL_DEAGE_SMOOTH_SIGMA", "9");
  env.Set("QUORVEL_DEAGE_SMOOTH_MAX", "2");
  env.Set("QUORVEL_DEAGE_SMOOTH_CAP", "0");
  env.Set("QUORVEL_DEAGE_SMOOTH_FLOOR", "0");
  env.Set("QUORVEL_DEAGE_SMOOTH_SOFT", "-1");
  env.Set("QUORVEL_DEAGE_SMOOTH_BROAD", "0");
  env.Set("QUORVEL_DEAGE_SMOOTH_BROADK", "0.5");
  const FinishCall v = FinishFor(s, 0.3, 0.9, 0.9);
  ASSERT_TRUE(v.ran);
  // SMOOTH 0.25 times SMOOTH_MAX 2 gives 0.5, and sigma 9 is taken. CAP 0 and SOFT -1 are
  // rejected, leaving 80 and 2.5. Floor 0, broad 0 and broadK 0.5 are taken. SHARP -2 clamps to
  // -1, and -1 times 3 (SHARP_MAX 0 is rejected) gives -3. Sigma 2 is taken.
  EXPECT_EQ(std::vector<double>(v.args.begin() + 9, v.args.end()),
            (std::vector<double>{0.25 * 2, 9, 80, 0, 40, 2.5, 0, 0.5, -3, 2}));
  // Unparsable overrides fall back to the sliders.
  env.Set("QUORVEL_DEAGE_SHARP", "sharp");
  env.Set("QUORVEL_DEAGE_SMOOTH", "");
  // Falling back to sliders of 0 at younger 0.3 leaves nothing to finish, although the companion
  // variables are still set.
  const FinishCall f = FinishFor(s, 0.3, 0, 0);
  EXPECT_FALSE(f.ran);
}

// Without a backend, the plain composite is followed by the wrinkle fill and then the unsharp
// pass, in that order, on the processor.
TEST(ComposeDeage, ProcessorFinishingMatchesThePasses) {
  const Scene s;
  ScopedSettings env;
  auto p = MakePipeline();
  SetFrameSliders(*p, 0.5, 0);
  const RgbImage got = s.Compose(*p, 0.7);
  const auto mF = s.MaskF();
  // (0.7 - 0.4) / 0.6 = 0.5, times 0.8 gives rf = 0.4, so the fill amount is 0.64; the unsharp
  // amount is 0.5 x 3 = 1.5.
  const double rf = std::clamp((0.7 - 0.4) / std::max(1 - 0.4, 1e-9), 0.0, 1.0) * 0.8;
  RgbImage want = s.Plain(std::pow(0.7, 0.75));
  want = DeageComposite::ApplyFaceWrinkleFill(want, mF, rf * 1.6, 15, 80, 35, 40, 2.5, 45, 1);
  want = DeageComposite::ApplyFaceUnsharp(want, mF, 1.5, 1.4);
  EXPECT_TRUE(SameBytes(got, want));
  EXPECT_FALSE(SameBytes(got, s.Plain(std::pow(0.7, 0.75))));
}

// 48 rows exceed the limit of 40, so the composite is capped on the processor, but finishing still
// goes to the backend: its DeageFinish is the only call recorded.
TEST(ComposeDeage, TallFramesAreStillFinishedOnTheBackend) {
  const Scene s;
  ScopedSettings env({{"QUORVEL_DEAGE_COMPOSE_MAX", "40"}, {"QUORVEL_FINISH_ROI", "0"}});
  auto fake = std::make_shared<FakeComputeBackend>();
  auto p = MakePipeline(fake);
  s.Compose(*p, 0.9);
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].op, "DeageFinish");
}

// --- Region finishing ---

namespace {

// Fills the inclusive box from (minX, minY) to (maxX, maxY) with 0.5 and leaves the rest at 0.
std::vector<float> BoxMask(int dim, int minX, int minY, int maxX, int maxY) {
  std::vector<float> m(size_t(dim) * dim, 0.0f);
  for (int y = minY; y <= maxY; ++y) {
    for (int x = minX; x <= maxX; ++x) m[size_t(y) * dim + x] = 0.5f;
  }
  return m;
}

struct RoiRun {
  PixelArray out;
  std::vector<FakeComputeBackend::Call> calls;
};

// The fake returns all-255 bytes, so pixels written back from the region read 255 against the
// source's 9.
RoiRun Finish(const PixelArray& src, int W, int H, const std::vector<float>& mask, int dim, const Affine2D& A,
              double amount, double sharp) {
  FakeComputeBackend fake;
  fake.bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n, 255); };
  PixelArray out = QuorvelPipeline::DeageFinishRoi(fake, src, W, H, mask, dim, A, amount, 15, 80, 35, 40, 2.5,
                                                   45, 1, sharp, 1.4);
  return {out, fake.calls};
}

PixelArray Frame1280() {
  // Shared and const, so tests can check that the source is left unchanged and whether the same
  // array comes back.
  return std::make_shared<const std::vector<uint8_t>>(size_t(1280) * 720 * 3, 9);
}

}  // namespace

TEST(DeageFinishRoi, RegionAroundTheFace) {
  ScopedSettings env;
  const PixelArray src = Frame1280();
  const auto mask = BoxMask(256, 60, 40, 190, 220);
  const Affine2D A{0.5, 0.03, -0.02, 0.5, -250, -60};
  // Margin 3 x (15 + 2.5 + 45) + 2 = 190: frame box x 622.3..904.4 becomes columns 432..1094, rounded up to
  // 704 columns; all 720 rows.
  const RoiRun r = Finish(src, 1280, 720, mask, 256, A, 1.0, 0);
  ASSERT_EQ(r.calls.size(), 1u);
  const auto& a = r.calls[0].args;
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 7),
            (std::vector<double>{704, 720, 256, 0.5, -0.02, 0.03, 0.5}));
  // The region's translation is the transform's linear part applied to the region origin (x0 =
  // 432, y0 = 0): tx + a0 x0 + a2 y0 and ty + a1 x0 + a3 y0.
  EXPECT_NEAR(a[7], -250 + 0.5 * 432, 1e-9);
  EXPECT_NEAR(a[8], -60 + 0.03 * 432, 1e-9);
  EXPECT_EQ(std::vector<double>(a.begin() + 9, a.end()),
            (std::vector<double>{1, 15, 80, 35, 40, 2.5, 45, 1, 0, 1.4}));
  auto at = [&](int x, int y) { return (*r.out)[(size_t(y) * 1280 + x) * 3]; };
  EXPECT_EQ(at(431, 100), 9);
  // Writes cover columns 432 to 432 + 704 - 1 = 1135 and every row.
  EXPECT_EQ(at(432, 100), 255);
  EXPECT_EQ(at(1135, 719), 255);
  EXPECT_EQ(at(1136, 0), 9);
  EXPECT_EQ((*src)[(size_t(100) * 1280 + 432) * 3], 9);  // src untouched

  // Sharpening adds 3 x 1.4 to the margin: 194.
  const RoiRun s = Finish(src, 1280, 720, mask, 256, A, 1.0, -0.5);
  // The origin moves left by 4 to 428.
  EXPECT_NEAR(s.calls[0].args[7], -250 + 0.5 * 428, 1e-9);
  EXPECT_NEAR(s.calls[0].args[8], -60 + 0.03 * 428, 1e-9);
  EXPECT_EQ(s.calls[0].args[17], -0.5);
}

// The threshold compares the region's area times 100 with the frame's area times 85: 1280 x 720 x
// 85 = 78,336,000.
TEST(DeageFinishRoi, RegionOrWholeFrameAtEightyFivePercent) {
  ScopedSettings env;
  const PixelArray src = Frame1280();
  const Affine2D A{0.25, 0.001, -0.002, 0.25, 0, 0};
  // 1216 x 640 at (44, 80): 77,824,000 < 78,336,000, a region.
  const RoiRun region = Finish(src, 1280, 720, BoxMask(256, 60, 72, 248, 156), 256, A, 1.0, 0);
  ASSERT_EQ(region.calls.size(), 1u);
  EXPECT_EQ(region.calls[0].args[0], 1216);
  EXPECT_EQ(region.calls[0].args[1], 640);
  // With origin (44, 80): tx' = 0.25 x 44 - 0.002 x 80 and ty' = 0.001 x 44 + 0.25 x 80.
  EXPECT_NEAR(region.calls[0].args[7], 0.25 * 44 - 0.002 * 80, 1e-12);
  EXPECT_NEAR(region.calls[0].args[8], 0.001 * 44 + 0.25 * 80, 1e-12);
  // Row 79 lies above the region's first row and keeps the source value.
  EXPECT_EQ((*region.out)[(size_t(79) * 1280 + 44) * 3], 9);
  EXPECT_EQ((*region.out)[(size_t(80) * 1280 + 44) * 3], 255);
  // 1152 x 704: 81,100,800 >= 78,336,000, the whole frame with the transform itself.
  const RoiRun whole = Finish(src, 1280, 720, BoxMask(256, 60, 40, 232, 124), 256, A, 1.0, 0);
  ASSERT_EQ(whole.calls.size(), 1u);
  EXPECT_EQ(std::vector<double>(whole.calls[0].args.begin(), whole.calls[0].args.begin() + 9),
            (std::vector<double>{1280, 720, 256, 0.25, -0.002, 0.001, 0.25, 0, 0}));
}

// A 256-wide region that would run past column 1279 is moved left to start at 1024, so column 1279
// is written and column 1023 is not.
TEST(DeageFinishRoi, RegionAtTheRightBorderIsShiftedInside) {
  ScopedSettings env;
  const Affine2D A{0.5, 0.03, -0.02, 0.5, -560, -60};
  const RoiRun r = Finish(Frame1280(), 1280, 720, BoxMask(256, 60, 40, 190, 220), 256, A, 1.0, 0);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].args[0], 256);
  EXPECT_EQ(r.calls[0].args[1], 704);
  EXPECT_NEAR(r.calls[0].args[7], -560 + 0.5 * 1024, 1e-9);  // x0 = 1280 - 256
  EXPECT_EQ((*r.out)[(size_t(0) * 1280 + 1279) * 3], 255);
  EXPECT_EQ((*r.out)[(size_t(0) * 1280 + 1023) * 3], 9);
}

TEST(DeageFinishRoi, NothingToFinishOrNoRegion) {
  ScopedSettings env;
  const PixelArray src = Frame1280();
  // No mask value above 0.
  const RoiRun empty = Finish(src, 1280, 720, std::vector<float>(256 * 256, 0.0f), 256, {}, 1.0, 0);
  // EXPECT_EQ on PixelArray compares the shared pointers, so the source array itself comes back,
  // not a copy.
  EXPECT_EQ(empty.out, src);
  EXPECT_TRUE(empty.calls.empty());
  // A face far left of the frame collapses the region at the border.
  const RoiRun gone =
      Finish(src, 1280, 720, BoxMask(256, 60, 40, 190, 220), 256, {0.5, 0, 0, 0.5, 2000, 0}, 1, 0);
  EXPECT_EQ(gone.out, src);
  EXPECT_TRUE(gone.calls.empty());
  // A transform that cannot be inverted: the whole frame.
  const RoiRun flat =
      Finish(src, 1280, 720, BoxMask(256, 60, 40, 190, 220), 256, {1e-7, 0, 0, 1e-7, 0, 0}, 1, 0);
  // A near-zero scale gives no usable inverse, so the whole 1280-column frame is finished.
  ASSERT_EQ(flat.calls.size(), 1u);
  EXPECT_EQ(flat.calls[0].args[0], 1280);
  // A transform that is not a number places the face nowhere: nothing to finish, not the whole frame.
  const RoiRun lost =
      Finish(src, 1280, 720, BoxMask(256, 60, 40, 190, 220), 256, {std::nan(""), 0, 0, 0.5, 0, 0}, 1, 0);
  EXPECT_EQ(lost.out, src);
  EXPECT_TRUE(lost.calls.empty());
  // A 100-value mask where dim 256 needs 65,536 values throws.
  EXPECT_THROW(Finish(src, 1280, 720, std::vector<float>(100), 256, {}, 1, 0), IndexOutOfRangeError);
}

// The values "1", "" and "no" all keep region mode (704 columns). After "0", FinishRoiEnabled is
// false, the whole frame is finished even with an all-zero mask, and setting "1" again does not
// restore the region.
TEST(DeageFinishRoi, SwitchIsReadOncePerProcess) {
  const auto mask = BoxMask(256, 60, 40, 190, 220);
  const Affine2D A{0.5, 0.03, -0.02, 0.5, -250, -60};
  for (const char* value : {"1", "", "no"}) {
    ScopedSettings env({{"QUORVEL_FINISH_ROI", value}});
    EXPECT_EQ(Finish(Frame1280(), 1280, 720, mask, 256, A, 1, 0).calls[0].args[0], 704) << value;
  }
  ScopedSettings env({{"QUORVEL_FINISH_ROI", "0"}});
  EXPECT_FALSE(QuorvelPipeline::FinishRoiEnabled());
  // The whole frame, even with no mask value above 0; later changes do not count.
  EXPECT_EQ(Finish(Frame1280(), 1280, 720, std::vector<float>(256 * 256), 256, A, 1, 0).calls[0].args[0],
            1280);
  env.Set("QUORVEL_FINISH_ROI", "1");
  EXPECT_EQ(Finish(Frame1280(), 1280, 720, mask, 256, A, 1, 0).calls[0].args[0], 1280);
}

// --- Mask warp ---

TEST(WarpMaskToFrame, QuantisesToEightBitsAndStopsAtTheSquare) {
  // Identity transform from a 2 x 2 mask into a 4 x 3 frame: 0.5 reads 128/255 and 0.3 reads
  // 76/255. Index 4 is frame (0, 1), the mask's 1.0.
  const std::vector<float> mask{0.5f, 0.3f, 1.0f, 0.0f};  // 2 x 2
  const auto f = QuorvelPipeline::WarpMaskToFrame(mask, Affine2D{}, 4, 3);
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(f[0], 128.0f / 255.0f);
  EXPECT_EQ(f[1], 76.0f / 255.0f);
  EXPECT_EQ(f[4], 1.0f);
  EXPECT_EQ(f[5], 0.0f);
  // Frame pixels a canonical pixel or more outside the square read 0, not the clamped border.
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[3], 0.0f);
  EXPECT_EQ(f[8], 0.0f);
  // Half a pixel outside: half of the border value.
  const auto half =
      QuorvelPipeline::WarpMaskToFrame(std::vector<float>(4, 1.0f), Affine2D{1, 0, 0, 1, -0.5, 0}, 1, 1);
  EXPECT_EQ(half[0], 128.0f / 255.0f);
  // A length that is not a square uses the largest square it holds.
  EXPECT_EQ(QuorvelPipeline::WarpMaskToFrame(std::vector<float>(5, 1.0f), Affine2D{}, 3, 1),
            (std::vector<float>{1, 1, 0}));

  FakeComputeBackend fake;
  // With a backend the warp runs there once, taking the 5 x 4 frame size as arguments 2 and 3, and
  // returns 5 x 4 = 20 values.
  const auto g = QuorvelPipeline::WarpMaskToFrame(mask, Affine2D{2, 0, 0, 2, 0, 0}, 5, 4, &fake);
  ASSERT_EQ(fake.Count("AffineWarp"), 1u);
  EXPECT_EQ(fake.calls[0].args[2], 5);
  EXPECT_EQ(fake.calls[0].args[3], 4);
  EXPECT_EQ(g.size(), 20u);
}

// The top row of the face mask is not 0; frame pixels above the canonical square must stay as they were.
TEST(ComposeDeage, NothingLeaksAboveTheHead) {
  ScopedSettings env;
  const int dim = 64;
  const MaskArray mask = DeageComposite::FaceMask(dim);
  const RgbImage frame = Gray(128, 256, 100);
  // Canonical y = 0.5 x frame y - 64, so frame row 126 maps to -1, and every row above it maps
  // further outside.
  const Affine2D A{0.5, 0, 0, 0.5, 0, -64};  // frame rows below 126 lie at least a canonical pixel above it
  auto p = MakePipeline();
  const RgbImage out = p->ComposeDeage(frame, Gray(dim, dim, 160), Gray(dim, dim, 120), dim, *mask,
                                       std::vector<double>{0, 0, 0}, 0.3, A);
  for (int y = 0; y < 126; ++y) {
    for (int x = 0; x < 128; ++x) ASSERT_EQ(out.Bytes()[(size_t(y) * 128 + x) * 3], 100) << x << "," << y;
  }
  // Frame row 188 maps to canonical row 30, inside the face, where the brighter de-aged face
  // raises the value above 100.
  EXPECT_GT(out.Bytes()[(size_t(188) * 128 + 64) * 3], 100);
}
