/*
 * Tests which stages the pipeline switches on for given sliders and available models, and how it
 * behaves frame by frame with fake backends and an injected clock. FrameGates::For turns a
 * ParameterBundle plus model availability into per-stage flags. The pipeline tests check four
 * things: disabled and default bundles return the input object untouched, stage timings are
 * averaged over timed frames, the two-pass suppression has hysteresis driven by an averaged frame
 * time, and settings read from ScopedSettings stay fixed after their first read.
 */
#include "core/pipeline/QuorvelPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A uniform grey-100 image, three bytes per pixel, so any change a stage makes would show.
RgbImage Frame(int w = 4, int h = 3) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, 100));
}

// Keeps the fakes as shared pointers so the test can still count their calls after the pipeline
// holds them.
struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> deage = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> parsing = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> hair = std::make_shared<FakeInferenceBackend>();
  double now = 0;
  double step = 0;  // milliseconds added on every clock read

  // Without the detector, both detector slots get nullptr, so any frame whose gates need detection
  // throws.
  std::unique_ptr<QuorvelPipeline> Make(bool withDetector = true) {
    auto p = std::make_unique<QuorvelPipeline>(withDetector ? detector : nullptr,
                                               withDetector ? detector : nullptr, mesh, deage, parsing, hair,
                                               nullptr, nullptr);
    // Each clock read returns the current time and then advances it by step. Two reads around a
    // piece of work therefore differ by exactly one step.
    p->SetClockForTesting([this] {
      const double t = now;
      now += step;
      return t;
    });
    return p;
  }
  size_t ModelCalls() const {
    return detector->CallCount() + mesh->CallCount() + deage->CallCount() + parsing->CallCount() +
           hair->CallCount();
  }
};

// Younger 1 would switch on the younger and face gates, so the disabled tests also show that
// Enabled false wins over the sliders.
ParameterBundle Disabled() {
  ParameterBundle b;
  b.Enabled = false;
  b.Younger = 1;
  return b;
}

}  // namespace

// Younger and neck switch on only strictly above 0.001: 0.001 stays off and 0.0011 is on. A NaN
// younger stays off, but a NaN shape slider or NaN warmth switches its gate on. Neck needs the
// parsing model, and hair needs the matte model. In the hair case, face is expected false.
TEST(FrameGates, Table) {
  struct Case {
    const char* name;
    void (*set)(ParameterBundle&);
    bool parsing, hair;
    FrameGates want;
  };
  // Fields: shape, neck, eye, relight, hair, younger, face.
  const Case cases[] = {
      {"default", [](ParameterBundle&) {}, true, true, {}},
      {"younger at 0.001", [](ParameterBundle& b) { b.Younger = 0.001; }, true, true, {}},
      {"younger above",
       [](ParameterBundle& b) { b.Younger = 0.0011; },
       true,
       true,
       {false, false, false, false, false, true, true}},
      {"younger NaN", [](ParameterBundle& b) { b.Younger = kNaN; }, true, true, {}},
      {"neck at 0.001", [](ParameterBundle& b) { b.NeckTighten = 0.001; }, true, true, {}},
      {"neck above",
       [](ParameterBundle& b) { b.NeckTighten = 0.002; },
       true,
       true,
       {false, true, false, false, false, false, true}},
      {"neck without parsing", [](ParameterBundle& b) { b.NeckTighten = 0.5; }, false, true, {}},
      {"negative shape slider",
       [](ParameterBundle& b) { b.LipWidth = -0.2; },
       true,
       true,
       {true, false, false, false, false, false, true}},
      {"NaN shape slider",
       [](ParameterBundle& b) { b.FaceSlim = kNaN; },
       true,
       true,
       {true, false, false, false, false, false, true}},
      {"fold soften",
       [](ParameterBundle& b) { b.FoldSoften = 0.1; },
       true,
       true,
       {false, false, true, false, false, false, true}},
      {"negative eye sliders",
       [](ParameterBundle& b) { b.EyeBrighten = b.TeethWhiten = b.UnderEye = -1; },
       true,
       true,
       {}},
      {"warmth neutral", [](ParameterBundle& b) { b.Warmth = 0.5; }, true, true, {}},
      {"warmth NaN",
       [](ParameterBundle& b) { b.Warmth = kNaN; },
       true,
       true,
       {false, false, false, true, false, false, true}},
      {"relight 0",
       [](ParameterBundle& b) { b.Relight = 0; },
       true,
       true,
       {false, false, false, true, false, false, true}},
      {"hair",
       [](ParameterBundle& b) { b.HairTone = 0.3; },
       true,
       true,
       {false, false, false, false, true, false, false}},
      {"hair without matte", [](ParameterBundle& b) { b.HairTone = 0.3; }, true, false, {}},
      // Only the hair tone asks for the hair mask; the colour amount is never offered.
      {"hair colour alone", [](ParameterBundle& b) { b.HairColorAmt = 0.8; }, true, true, {}},
  };
  // Each case starts from a default bundle and applies only its own setter. All seven flags are
  // compared, with the case name on every failure.
  for (const auto& c : cases) {
    ParameterBundle b;
    c.set(b);
    FrameGates g = FrameGates::For(b, c.parsing, c.hair);
    EXPECT_EQ(g.shape, c.want.shape) << c.name;
    EXPECT_EQ(g.neck, c.want.neck) << c.name;
    EXPECT_EQ(g.eye, c.want.eye) << c.name;
    EXPECT_EQ(g.relight, c.want.relight) << c.name;
    EXPECT_EQ(g.hair, c.want.hair) << c.name;
    EXPECT_EQ(g.younger, c.want.younger) << c.name;
    EXPECT_EQ(g.face, c.want.face) << c.name;
  }
}

// The parsing flag needs both a skin or hair slider and the parsing model. Hair tone without the
// hair model gives false, and so does a default bundle.
TEST(FrameGates, ParsingNeedsSkinOrHairAndAModel) {
  ParameterBundle skin;
  skin.SkinSmoothing = 0.2;
  EXPECT_TRUE(FrameGates::For(skin, true, true).Parsing(skin, true));
  EXPECT_FALSE(FrameGates::For(skin, false, true).Parsing(skin, false));
  ParameterBundle hair;
  hair.HairTone = 0.2;
  EXPECT_TRUE(FrameGates::For(hair, true, true).Parsing(hair, true));
  EXPECT_FALSE(FrameGates::For(hair, true, false).Parsing(hair, true));
  EXPECT_FALSE(FrameGates::For(ParameterBundle{}, true, true).Parsing(ParameterBundle{}, true));
}

// Their stopwatches point into the object itself: a copy or a moved-to object would time against a dead one.
TEST(QuorvelPipeline, NeitherCopiedNorMoved) {
  // Checked at run time as expectations, so a regression fails this test rather than the whole
  // build.
  EXPECT_FALSE(std::is_copy_constructible_v<QuorvelPipeline>);
  EXPECT_FALSE(std::is_copy_assignable_v<QuorvelPipeline>);
  EXPECT_FALSE(std::is_move_constructible_v<QuorvelPipeline>);
  EXPECT_FALSE(std::is_move_assignable_v<QuorvelPipeline>);
  EXPECT_FALSE(std::is_copy_constructible_v<DetectionState>);
  EXPECT_FALSE(std::is_copy_assignable_v<DetectionState>);
  EXPECT_FALSE(std::is_move_constructible_v<DetectionState>);
  EXPECT_FALSE(std::is_move_assignable_v<DetectionState>);
}

// SameAs expects the very input object back, not just equal bytes. The frame counts toward
// FrameIndex but not TimedFrames. With step 1 it measures 1 ms, and the first frame seeds the
// average directly.
TEST(QuorvelPipeline, DisabledBundleReturnsTheInputItself) {
  ScopedSettings settings;
  Rig rig;
  rig.step = 1;
  auto p = rig.Make();
  RgbImage in = Frame();
  RgbImage out = p->ProcessFrame(in, Disabled());
  EXPECT_TRUE(out.SameAs(in));
  EXPECT_EQ(p->FrameIndex(), 1);
  EXPECT_EQ(p->TimedFrames(), 0);
  EXPECT_EQ(rig.ModelCalls(), 0u);
  EXPECT_EQ(p->get_DetMs(), 0);
  // The frame time is still averaged.
  EXPECT_EQ(p->FrameMsAverage(), 1);
}

// Every gate is off with default sliders, yet each frame still counts as timed. No de-age bias or
// under-eye midpoint state gets created.
TEST(QuorvelPipeline, DefaultBundleRunsNoModelAndCountsATimedFrame) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  RgbImage in = Frame();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p->ProcessFrame(in, ParameterBundle{}).SameAs(in));
  EXPECT_EQ(rig.ModelCalls(), 0u);
  EXPECT_EQ(p->Detection().detectorCalls, 0);
  EXPECT_EQ(p->FrameIndex(), 3);
  EXPECT_EQ(p->TimedFrames(), 3);
  EXPECT_EQ(p->Deage().biasAverage, nullptr);
  EXPECT_FALSE(p->UnderEye().prevMidValid);
}

// With no timed frames the getters give 0. After two frames each listed stage averages one step,
// 0.5. The blaze and mesh figures stay at 0.
TEST(QuorvelPipeline, GettersAverageOverTimedFrames) {
  ScopedSettings settings;
  Rig rig;
  rig.step = 0.5;  // every stage step takes one clock interval
  auto p = rig.Make();
  EXPECT_EQ(p->get_RelightMs(), 0);
  RgbImage in = Frame();
  p->ProcessFrame(in, ParameterBundle{});
  p->ProcessFrame(in, ParameterBundle{});
  for (double v : {p->get_DetMs(), p->get_ParseMs(), p->get_DeageMs(), p->get_MorphMs(), p->get_RetouchMs(),
                   p->get_UnderEyeMs(), p->get_RelightMs()}) {
    EXPECT_DOUBLE_EQ(v, 0.5);
  }
  EXPECT_EQ(p->get_BlazeMs(), 0);
  EXPECT_EQ(p->get_MeshMs(), 0);
}

// Defaults are drop 100 and restore 60. Suppression starts only when the average is strictly above
// drop. Unparsable or refused settings fall back to 100: after 100 then 101, the average is 0.95 *
// 100 + 0.05 * 101 = 100.05, which is above 100. With drop 50 and restore 60, a steady 55 is above
// drop and then below restore, so the flag flips every frame.
TEST(QuorvelPipeline, TwoPassHysteresis) {
  // Disabled frames read the clock twice, so each frame takes exactly one step.
  struct Case {
    const char* name;
    const char* drop;
    const char* restore;
    std::vector<double> frameMs;
    std::vector<bool> suppressed;
  };
  const Case cases[] = {
      {"slow from the start", nullptr, nullptr, {120, 120}, {true, true}},
      {"equal to drop changes nothing", nullptr, nullptr, {100}, {false}},
      {"unparsable and refused values give 100", "abc", "0", {100, 101}, {false, true}},
      {"negative drop gives 100", "-5", nullptr, {99}, {false}},
      {"restore above drop alternates", "50", "60", {55, 55, 55, 55}, {true, false, true, false}},
  };
  // A fresh rig per case, so the first frame of each case seeds its own average.
  for (const auto& c : cases) {
    ScopedSettings settings;
    if (c.drop) settings.Set("QUORVEL_TWOPASS_DROP_MS", c.drop);
    if (c.restore) settings.Set("QUORVEL_TWOPASS_RESTORE_MS", c.restore);
    Rig rig;
    auto p = rig.Make();
    RgbImage in = Frame();
    for (size_t i = 0; i < c.frameMs.size(); ++i) {
      // Set before the frame runs, so this frame measures exactly this many milliseconds.
      rig.step = c.frameMs[i];
      p->ProcessFrame(in, Disabled());
      EXPECT_EQ(p->TwoPassSuppressed(), c.suppressed[i]) << c.name << " frame " << i;
    }
  }
}

// One 120 ms frame seeds the average at 120. Each zero-length frame then multiplies it by 0.95:
// 0.95^13 * 120 is about 61.6 and 0.95^14 * 120 is about 58.5.
TEST(QuorvelPipeline, SuppressionLiftsOnlyBelowRestore) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  RgbImage in = Frame();
  rig.step = 120;
  p->ProcessFrame(in, Disabled());
  ASSERT_TRUE(p->TwoPassSuppressed());
  rig.step = 0.0;
  int frames = 0;
  // The cap of 100 frames ends the loop if suppression never lifts.
  while (p->TwoPassSuppressed() && frames < 100) {
    const double before = p->FrameMsAverage();
    p->ProcessFrame(in, Disabled());
    ++frames;
    if (p->TwoPassSuppressed())
      EXPECT_GE(p->FrameMsAverage(), 60) << "still set below restore";
    else
      EXPECT_LT(p->FrameMsAverage(), 60) << before;
  }
  EXPECT_EQ(frames, 14);  // 120 * 0.95^n < 60 first at n = 14
}

// The throw comes after the frame index has advanced but before the frame counts as timed. The 300
// ms average is above the 100 ms drop, so suppression turns on.
TEST(QuorvelPipeline, FailingFrameStillUpdatesTimingAndKeepsEarlierSums) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make(/*withDetector=*/false);
  rig.step = 100;
  ParameterBundle b;
  b.Younger = 0.5;  // face gate on, so detection needs the missing detector
  RgbImage in = Frame();
  EXPECT_ANY_THROW(p->ProcessFrame(in, b));
  EXPECT_EQ(p->FrameIndex(), 1);
  EXPECT_EQ(p->TimedFrames(), 0);
  // Frame, stage and model clock restarts, then elapsed: the detector run was under way, three steps.
  EXPECT_EQ(p->FrameMsAverage(), 300);
  EXPECT_TRUE(p->TwoPassSuppressed());
}

// Within one ScopedSettings the value is fixed at its first read, so changing it to 9 still yields
// 0. Under a fresh ScopedSettings, -1 yields 6.
TEST(QuorvelPipeline, DetHoldFramesIsReadOncePerProcess) {
  {
    ScopedSettings s{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
    EXPECT_EQ(QuorvelPipeline::DetHoldFrames(), 0);
    s.Set("QUORVEL_DET_HOLD_FRAMES", "9");
    EXPECT_EQ(QuorvelPipeline::DetHoldFrames(), 0);
  }
  {
    ScopedSettings s{{"QUORVEL_DET_HOLD_FRAMES", "-1"}};
    EXPECT_EQ(QuorvelPipeline::DetHoldFrames(), 6);
  }
}
