/*
 * Exercises the de-aging stage of QuorvelPipeline: the canonical-space transform built from the
 * two iris centres, per-frame iris smoothing, float-to-byte conversion, the optional second
 * generator pass, the per-frame de-age with its cadence, crop cache and running bias average, the
 * raw crop dumps, and the split into computing a residual triple and composing from one. DeageRig
 * wires fake inference backends and a controllable clock into a pipeline, and ScopedSettings sets
 * the settings each case needs. Several settings are read once per pipeline, so cases set them
 * before Make and later changes must not alter the result. The dump prefix, by contrast, takes
 * effect when changed after Make.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/errors/Exceptions.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;
using QuorvelTest::Tensor;

namespace {

// Owns the fake backends shared with each pipeline it makes; the same detector fills both of the
// first two backend slots. now and step feed the fake clock, face chooses what the detector
// reports, and meshValues is what the mesh model returns.
struct DeageRig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> generator = std::make_shared<FakeInferenceBackend>();
  // Current fake time. Each clock read returns it and then adds step, so a step of 150 makes every
  // frame appear to take 150 ms and a step of 0 makes frames take no time.
  double now = 0;
  double step = 0;
  bool face = false;  // whether the detector finds a face
  // Mesh output: irises at crop pixels (64, 128) and (192, 128), everything else at the crop centre.
  std::vector<float> meshValues = [] {
    std::vector<float> v(1434, 128.0f);
    // 1434 floats are 478 points of (x, y, z). Points 468..472 get x 64 and points 473..477 get x
    // 192, while every y stays 128, which gives two irises on one row.
    for (int p = 468; p <= 477; ++p) v[3 * p] = p <= 472 ? 64.0f : 192.0f;
    return v;
  }();

  DeageRig() {
    // Captures this rather than face, so changing rig.face after construction still changes what
    // the detector answers.
    detector->onRunMulti = [this](auto, int32_t, int32_t, auto) {
      return QuorvelTest::BlazeFaceOutputs(face);
    };
    // The mesh tensor is {1, 1434} and is rebuilt from meshValues on every run.
    mesh->onRun = [this](auto, int32_t, int32_t) { return Tensor({1, 1434}, meshValues); };
  }

  // Only the detector, mesh and generator slots are filled; the other four backends are null. The
  // clock is installed before any frame is processed.
  std::unique_ptr<QuorvelPipeline> Make() {
    auto p = std::make_unique<QuorvelPipeline>(detector, detector, mesh, generator, nullptr, nullptr, nullptr,
                                               nullptr);
    // Reads happen in call order, so the time a frame is measured to take is exactly step.
    p->SetClockForTesting([this] {
      const double t = now;
      now += step;
      return t;
    });
    return p;
  }
};

// Every byte is v, so all three channels match and any crop taken from the image is uniform too.
RgbImage Uniform(int w, int h, uint8_t v) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, v));
}

// The generator answers every run with one constant byte value.
void AnswerConstant(FakeInferenceBackend& g, float value) {
  // Ignores the input pixels and sizes the NHWC output from the requested w and h, so the output
  // always matches the crop that was asked for.
  g.onRun = [value](std::span<const uint8_t> rgb, int32_t w, int32_t h) {
    (void)rgb;
    return Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, value));
  };
}

}  // namespace

// The iris targets scale linearly with the canonical side. The default row equals the 256 row
// scaled by 1, 320 gives 1.25 times and 512 gives twice; for example 96.49069 × 1.25 =
// 120.6133625. "0" and "abc" fall back to the default targets.
TEST(DeageCanonicalSpace, IrisTargetsScaleWithDim) {
  struct Case {
    const char* dim;
    double lx, ly, rx, ry;
  };
  const Case cases[] = {
      {nullptr, 96.49069, 119.97354, 159.451385, 120.0968},
      {"320", 120.6133625, 149.966925, 199.31423125, 150.121},
      {"512", 192.98138, 239.94708, 318.90277, 240.1936},
      {"0", 96.49069, 119.97354, 159.451385, 120.0968},
      {"abc", 96.49069, 119.97354, 159.451385, 120.0968},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dim ? c.dim : "unset");
    ScopedSettings s;
    if (c.dim) s.Set("QUORVEL_YOUNGER_DIM", c.dim);
    DeageRig rig;
    auto p = rig.Make();
    // Right eye first in the argument order: the one with the smaller x still goes to the left target.
    const auto A = p->YoungerTransform(700, 410, 500, 400);
    auto [lx, ly] = A.Apply(500, 400);
    auto [rx, ry] = A.Apply(700, 410);
    EXPECT_NEAR(lx, c.lx, 1e-9);
    EXPECT_NEAR(ly, c.ly, 1e-9);
    EXPECT_NEAR(rx, c.rx, 1e-9);
    EXPECT_NEAR(ry, c.ry, 1e-9);
  }
}

TEST(DeageCanonicalSpace, EqualXPutsTheFirstCentreOnTheLeftTarget) {
  ScopedSettings s;
  DeageRig rig;
  auto p = rig.Make();
  // With equal x the tie goes to argument order: the first centre (300, 200) lands on the left
  // target.
  const auto A = p->YoungerTransform(300, 200, 300, 260);
  auto [x1, y1] = A.Apply(300, 200);
  auto [x2, y2] = A.Apply(300, 260);
  EXPECT_NEAR(x1, 96.49069, 1e-9);
  EXPECT_NEAR(y1, 119.97354, 1e-9);
  EXPECT_NEAR(x2, 159.451385, 1e-9);
  EXPECT_NEAR(y2, 120.0968, 1e-9);
}

// Identical or NaN centres throw before any transform is built, while centres only 0.5 px apart
// are still accepted.
TEST(DeageCanonicalSpace, CoincidentOrNonFiniteCentresFailClearly) {
  ScopedSettings s;
  DeageRig rig;
  auto p = rig.Make();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(p->YoungerTransform(0, 0, 0, 0), InvalidOperationError);
  EXPECT_THROW(p->YoungerTransform(120, 80, 120, 80), InvalidOperationError);
  EXPECT_THROW(p->YoungerTransform(nan, 80, 140, 80), InvalidOperationError);
  EXPECT_NO_THROW(p->YoungerTransform(120, 80, 120.5, 80));
}

TEST(DeageCanonicalSpace, IrisSmoothingAdvancesOncePerFrame) {
  ScopedSettings s;
  DeageRig rig;
  auto p = rig.Make();
  const auto first = p->SmoothDeageIris({100, 50, 200, 52});
  EXPECT_EQ(first, (IrisCentres{100, 50, 200, 52}));  // a new filter passes its first sample
  // Same frame index: the cache answers, whatever the input.
  EXPECT_EQ(p->SmoothDeageIris({400, 400, 500, 500}), first);
  // Next frame: the filters move part of the way.
  p->ProcessFrame(Uniform(2, 2, 0), ParameterBundle{});
  // ProcessFrame advanced the frame index, so the filters update. x1 moves from 100 towards 110
  // without reaching it, and x2 keeps its steady input of 200.
  const auto next = p->SmoothDeageIris({110, 50, 200, 52});
  EXPECT_GT(next.x1, 100);
  EXPECT_LT(next.x1, 110);
  EXPECT_EQ(next.x2, 200);
}

// The iris filters' constants (minimum cutoff 0.12, speed coefficient 0.04, derivative cutoff 1, one
// frame per step): values worked out in single precision from the One-Euro formulas.
TEST(DeageCanonicalSpace, IrisSmoothingGoldenSequence) {
  ScopedSettings s;
  DeageRig rig;
  auto p = rig.Make();
  const struct {
    double x1, expected;
  } steps[] = {{100, 100.0},
               {110, 107.45039367675781},
               {130, 126.75119018554688},
               {90, 94.078857421875},
               {95, 94.63884735107422}};
  for (const auto& step : steps) {
    // The second iris goes through a filter of its own with the same constants.
    const auto smoothed = p->SmoothDeageIris({step.x1, 50, 200, step.x1});
    EXPECT_EQ(smoothed.x1, step.expected) << step.x1;
    EXPECT_EQ(smoothed.y2, step.expected) << step.x1;
    // Advances the frame index. Without it every later call would return the cached first result.
    p->ProcessFrame(Uniform(2, 2, 0), ParameterBundle{});
  }
}

// Halves go to the even neighbour (12.5→12, 13.5→14, 0.5→0, 1.5→2) and values are clamped to
// 0..255. NaN gives 0, +inf and 1e30 give 255, and -inf gives 0. The reference loop must agree on
// every entry.
TEST(DeageFloatToBytes, RoundsHalfToEvenAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{12.5f, 13.5f,   254.5f, 255.7f, -3.0f, 0.5f,
                              1.5f,  2.4999f, nan,    inf,    -inf,  1e30f};
  const std::vector<uint8_t> want{12, 14, 254, 255, 0, 0, 2, 2, 0, 255, 0, 255};
  EXPECT_EQ(QuorvelPipeline::FloatToBytes(in), want);
  EXPECT_TRUE(QuorvelPipeline::FloatToBytes({}).empty());
  EXPECT_EQ(QuorvelPipeline::FloatToBytesReference(in), want);
}

TEST(DeageFloatToBytes, ParallelChunksEqualThePlainLoop) {
  // Lengths around the chunk size and a generator-sized image, values spread past both ends with halves,
  // NaN and infinities among them.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 127.5f, 128.5f};
  // Lengths of 1, just under and just over 32768, and 3·257·255, so that split points fall at and
  // around chunk boundaries.
  for (const size_t n : {size_t{1}, size_t{32767}, size_t{32769}, size_t{3 * 257 * 255}}) {
    std::vector<float> in(n);
    // A linear congruential sequence seeded per length. About one value in 53 is taken from
    // specials; the rest are (s>>8)%6000 / 20 − 10, which covers −10 to 289.95 in steps of 0.05
    // and so includes many exact halves.
    uint32_t s = 77u + uint32_t(n);
    for (float& v : in) {
      s = s * 1664525u + 1013904223u;
      v = (s >> 8) % 53 == 0 ? specials[(s >> 3) % 5] : float((s >> 8) % 6000) / 20.0f - 10.0f;
    }
    EXPECT_EQ(QuorvelPipeline::FloatToBytes(in), QuorvelPipeline::FloatToBytesReference(in)) << n;
  }
}

// The weight rises linearly from start to 1 and is then multiplied by max, for example (0.9 − 0.6)
// / 0.4 × 0.5 = 0.375.
TEST(DeageTwoPass, WeightsFollowStartAndMax) {
  struct Case {
    const char* on;
    const char* start;
    const char* max;
    double younger;
    double want;
  };
  // The default start is 0.6, so strength 0.8 gives 0.5. A start of 1 or −0.1 and a max of 2 or −1
  // act as the defaults, while start 0 is accepted and gives 0.25 at 0.25. Strength 1.7 is capped
  // at 1, and only "1" among these values enables the pass ("0", "true" and unset all give 0).
  const Case cases[] = {
      {"1", nullptr, nullptr, 0.6, 0.0},     {"1", nullptr, nullptr, 0.8, 0.5},
      {"1", nullptr, nullptr, 1.0, 1.0},     {"1", nullptr, "0.5", 0.9, 0.375},
      {"1", "1", nullptr, 0.8, 0.5},         {"1", nullptr, "2", 1.0, 1.0},
      {"1", "0", nullptr, 0.25, 0.25},       {"1", "-0.1", nullptr, 0.8, 0.5},
      {"1", nullptr, "-1", 0.8, 0.5},        {"1", nullptr, nullptr, 1.7, 1.0},
      {"0", nullptr, nullptr, 1.0, 0.0},     {"true", nullptr, nullptr, 1.0, 0.0},
      {nullptr, nullptr, nullptr, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.on ? c.on : "-") << " " << (c.start ? c.start : "-") << " "
                                      << (c.max ? c.max : "-") << " " << c.younger);
    ScopedSettings s;
    if (c.on) s.Set("QUORVEL_DEAGE_TWOPASS", c.on);
    if (c.start) s.Set("QUORVEL_DEAGE_TWOPASS_START", c.start);
    if (c.max) s.Set("QUORVEL_DEAGE_TWOPASS_MAX", c.max);
    DeageRig rig;
    auto p = rig.Make();
    EXPECT_DOUBLE_EQ(p->TwoPassBlend(c.younger), c.want);
  }
}

// Turning the setting off after Make changes nothing: the pipeline keeps the value it read when it
// was built.
TEST(DeageTwoPass, SettingsAreReadOncePerPipeline) {
  ScopedSettings s{{"QUORVEL_DEAGE_TWOPASS", "1"}};
  DeageRig rig;
  auto p = rig.Make();
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 1.0);
  s.Set("QUORVEL_DEAGE_TWOPASS", "0");
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 1.0);
  EXPECT_TRUE(p->Deage().twoPassOn);
}

// One ProcessFrame measured at 150 ms is enough to suppress the pass, after which the weight is 0
// even at full strength.
TEST(DeageTwoPass, SlowFramesSuppressTheSecondPass) {
  ScopedSettings s{{"QUORVEL_DEAGE_TWOPASS", "1"}};
  DeageRig rig;
  rig.step = 150;  // every frame takes 150 ms, above the 100 ms drop threshold
  auto p = rig.Make();
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 1.0);
  p->ProcessFrame(Uniform(2, 2, 0), ParameterBundle{});
  ASSERT_TRUE(p->TwoPassSuppressed());
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 0.0);
}

// The generator answers 151 everywhere, so the blend is 100 + 51·w. The half-to-even rule shows at
// w = 0.5.
TEST(DeageTwoPass, BlendsTheSecondRunWithRoundingHalfToEven) {
  ScopedSettings s{{"QUORVEL_DEAGE_TWOPASS", "1"}};
  DeageRig rig;
  AnswerConstant(*rig.generator, 151);
  auto p = rig.Make();
  const RgbImage first = Uniform(4, 4, 100);

  // At the start strength the weight is 0: no run, the input itself.
  const RgbImage same = p->MaybeTwoPass(first, 4, 0.6);
  EXPECT_TRUE(same.SameAs(first));
  EXPECT_EQ(rig.generator->CallCount(), 0u);

  // Weight 0.5: 100 + 51 * 0.5 = 125.5 rounds to 126; the generator sees the first image.
  rig.generator->keepPixels = true;
  const RgbImage blended = p->MaybeTwoPass(first, 4, 0.8);
  ASSERT_EQ(rig.generator->CallCount(), 1u);
  EXPECT_EQ(rig.generator->calls[0].rgb, *first.Pixels());
  EXPECT_EQ(rig.generator->calls[0].w, 4);
  for (uint8_t b : blended.Bytes()) ASSERT_EQ(b, 126);

  // Full weight gives the second output alone; a second run is not counted as a generator run.
  const RgbImage full = p->MaybeTwoPass(first, 4, 1.0);
  for (uint8_t b : full.Bytes()) ASSERT_EQ(b, 151);
  // The second pass does not raise the generator-run counter that DeageFrame keeps.
  EXPECT_EQ(p->Deage().deageInferCount, 0);
}

// A five-element output for a 4×4 crop fails, and the message names the expected and actual sizes.
TEST(DeageTwoPass, SecondOutputOfTheWrongSizeFails) {
  ScopedSettings s{{"QUORVEL_DEAGE_TWOPASS", "1"}};
  DeageRig rig;
  rig.generator->shape = {5};
  auto p = rig.Make();
  try {
    p->MaybeTwoPass(Uniform(4, 4, 100), 4, 1.0);
    FAIL() << "expected an argument error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "4x4x3 != 5");
  }
}

// Unset, "-1" and "x" give 1, while 0 and values above 1 such as 2.5 are kept. Changing the
// setting to 7 afterwards has no effect on the same pipeline.
TEST(DeageBiasScale, ReadOncePerPipeline) {
  struct Case {
    const char* value;
    double want;
  };
  const Case cases[] = {{nullptr, 1.0}, {"0", 0.0}, {"0.5", 0.5}, {"2.5", 2.5}, {"-1", 1.0}, {"x", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ScopedSettings s;
    if (c.value) s.Set("QUORVEL_DEAGE_BIAS", c.value);
    DeageRig rig;
    auto p = rig.Make();
    EXPECT_EQ(p->BiasScale(), c.want);
    s.Set("QUORVEL_DEAGE_BIAS", "7");
    EXPECT_EQ(p->BiasScale(), c.want);
  }
}

// Only the exact string "0" turns the under-eye temporal factor off. "00", " 0", "false" and "1"
// all leave it at 0.5, and the value is fixed at construction.
TEST(UnderEyeTemporalSwitch, OnlyExactZeroTurnsItOff) {
  struct Case {
    const char* value;
    double want;
  };
  const Case cases[] = {{nullptr, 0.5}, {"0", 0.0}, {"00", 0.5}, {"false", 0.5}, {" 0", 0.5}, {"1", 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ScopedSettings s;
    if (c.value) s.Set("QUORVEL_UE_TEMPORAL_EMA", c.value);
    DeageRig rig;
    auto p = rig.Make();
    EXPECT_EQ(p->UeTMapEmaFactorEffective(), c.want);
    // Read once per pipeline.
    s.Set("QUORVEL_UE_TEMPORAL_EMA", c.want == 0 ? "1" : "0");
    EXPECT_EQ(p->UeTMapEmaFactorEffective(), c.want);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Stage tests with a crafted face: iris A at (24, 20) and iris B at (40, 20) in a 64 x 48 frame, canonical
// side 32 so that every run stays small.

namespace {

// Frame size for the crafted-face cases; the canonical side is set to 32 through
// QUORVEL_YOUNGER_DIM.
constexpr int kW = 64, kH = 48;

// Puts points 468..472 at iris A and points 473..477 at iris B, with every other point at 0.
// MeshRoi is 256 square, so crop pixels map one to one onto frame pixels.
Detect::FaceDetection FaceAt(double ax, double ay, double bx, double by) {
  std::vector<float> mesh(1434, 0.0f);
  for (int p = 468; p <= 472; ++p) mesh[3 * p] = float(ax), mesh[3 * p + 1] = float(ay);
  for (int p = 473; p <= 477; ++p) mesh[3 * p] = float(bx), mesh[3 * p + 1] = float(by);
  Detect::FaceDetection det;
  det.Mesh = std::make_shared<const std::vector<float>>(std::move(mesh));
  det.MeshRoi = {0, 0, 256, 256};  // crop pixels are frame pixels
  return det;
}

// Irises 16 px apart on row 20, well inside the 64 × 48 frame.
Detect::FaceDetection Face() {
  return FaceAt(24, 20, 40, 20);
}

// Channel values per canonical pixel (x, y).
void AnswerPerPixel(FakeInferenceBackend& g, std::function<std::array<float, 3>(int, int)> f) {
  // Fills an NHWC tensor of the requested size by calling f once per canonical pixel, ignoring the
  // input bytes.
  g.onRun = [f](std::span<const uint8_t>, int32_t w, int32_t h) {
    std::vector<float> v(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto c = f(x, y);
        for (int k = 0; k < 3; ++k) v[(size_t(y) * w + x) * 3 + k] = c[k];
      }
    }
    return Tensor({1, h, w, 3}, std::move(v));
  };
}

// Only Younger is set; every other parameter keeps its default.
ParameterBundle YoungerOnly(double younger) {
  ParameterBundle b;
  b.Younger = younger;
  return b;
}

}  // namespace

TEST(DeageFrame, CadenceRunsTheGeneratorEveryNthCallAndAFacelessFrameClearsTheCache) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}, {"QUORVEL_DEAGE_CADENCE", "3"}};
  DeageRig rig;
  AnswerConstant(*rig.generator, 120);
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 100);
  std::vector<size_t> runsAfter;
  // With cadence 3 the zero-based call n runs the generator when n % 3 == 0, that is calls 1, 4
  // and 7; the calls in between reuse the cached crop pair.
  for (int call = 1; call <= 7; ++call) {
    p->DeageFrame(frame, 0.5, Face());
    runsAfter.push_back(rig.generator->CallCount());
  }
  EXPECT_EQ(runsAfter, (std::vector<size_t>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(p->Deage().deageCallCount, 7);
  EXPECT_EQ(p->Deage().deageInferCount, 3);

  // A second pipeline: five calls, then a frame with no face, then call 6 runs although 5 % 3 != 0.
  DeageRig rig2;
  AnswerConstant(*rig2.generator, 120);
  auto q = rig2.Make();
  for (int call = 1; call <= 5; ++call) q->DeageFrame(frame, 0.5, Face());
  ASSERT_EQ(rig2.generator->CallCount(), 2u);
  ASSERT_NE(q->Deage().cachedDeaged, nullptr);
  // rig2.face is false, so detection finds nothing, and the cached crops and the bias average are
  // all dropped.
  q->ProcessFrame(frame, YoungerOnly(0.5));  // the detection finds no face
  EXPECT_EQ(q->Deage().cachedDeaged, nullptr);
  EXPECT_EQ(q->Deage().cachedAligned, nullptr);
  EXPECT_EQ(q->Deage().biasAverage, nullptr);
  // With the cache empty the generator runs even though n = 5 is off the cadence.
  q->DeageFrame(frame, 0.5, Face());
  EXPECT_EQ(rig2.generator->CallCount(), 3u);
  q->DeageFrame(frame, 0.5, Face());  // n = 6: on the cadence again
  EXPECT_EQ(rig2.generator->CallCount(), 4u);
  EXPECT_EQ(q->Deage().deageInferCount, 4);
}

// A uniform frame of 100 gives an aligned crop of all 100. The generator answers 160, so the bias
// becomes 60 and cancels the residual exactly, leaving every output byte at 100 in a new image.
TEST(DeageFrame, GeneratorSeesTheAlignedCropAndItsOutputIsComposed) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  rig.generator->keepPixels = true;
  AnswerConstant(*rig.generator, 160);
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 100);
  const RgbImage out = p->DeageFrame(frame, 1.0, Face());
  ASSERT_EQ(rig.generator->CallCount(), 1u);
  EXPECT_EQ(rig.generator->calls[0].w, 32);
  EXPECT_EQ(rig.generator->calls[0].rgb, std::vector<uint8_t>(32 * 32 * 3, 100));
  EXPECT_FALSE(out.SameAs(frame));
  EXPECT_EQ(out.Width(), kW);
  // The bias takes the uniform difference off again: the face keeps its colour.
  ASSERT_NE(p->Deage().biasAverage, nullptr);
  EXPECT_EQ(*p->Deage().biasAverage, (std::vector<double>{60, 60, 60}));
  for (uint8_t b : out.Bytes()) ASSERT_EQ(b, 100);
}

TEST(DeageFrame, BiasAverageStartsFromACopyAndMovesByOneFifth) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  // Over the central square the blue channel alternates 100 and 101: a mean difference of 0.5.
  float r = 102, g = 99;
  AnswerPerPixel(*rig.generator, [&](int x, int) {
    return std::array<float, 3>{r, g, 100.0f + float(x % 2)};
  });
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 100);
  p->DeageFrame(frame, 0.5, Face());
  EXPECT_EQ(*p->Deage().biasAverage, (std::vector<double>{2, -1, 0.5}));
  // The average starts as a copy of the first bias {2, −1, 0.5} and then moves one fifth of the
  // way to each new value: 2 + (4 − 2)/5 = 2.4 and −1 + (1 + 1)/5 = −0.6. Blue is unchanged at
  // 0.5.
  r = 104, g = 101;
  p->DeageFrame(frame, 0.5, Face());
  const auto& avg = *p->Deage().biasAverage;
  ASSERT_EQ(avg.size(), 3u);
  EXPECT_DOUBLE_EQ(avg[0], 2.4);
  EXPECT_DOUBLE_EQ(avg[1], -0.6);
  EXPECT_DOUBLE_EQ(avg[2], 0.5);
}

TEST(DeageFrame, BiasScaleAppliesToTheCompositeOnly) {
  struct Case {
    const char* scale;
    std::vector<double> want;
  };
  const Case cases[] = {{nullptr, {10, 20, 30}}, {"0", {0, 0, 0}}, {"0.5", {5, 10, 15}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale ? c.scale : "unset");
    ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
    if (c.scale) s.Set("QUORVEL_DEAGE_BIAS", c.scale);
    auto gpu = std::make_shared<QuorvelTest::FakeComputeBackend>();  // its warps answer zeros
    DeageRig rig;
    AnswerPerPixel(*rig.generator, [](int, int) { return std::array<float, 3>{10, 20, 30}; });
    QuorvelPipeline p(rig.detector, rig.detector, rig.mesh, rig.generator, nullptr, nullptr, nullptr, gpu);
    p.DeageFrame(Uniform(kW, kH, 100), 0.3, Face());
    ASSERT_EQ(gpu->Count("DeageFused"), 1u);
    const auto fused = *std::find_if(gpu->calls.begin(), gpu->calls.end(),
                                     [](const auto& call) { return call.op == "DeageFused"; });
    // Arguments 3..5 of the fused call carry the bias times the scale, for example {10, 20, 30} ×
    // 0.5. The stored average stays unscaled.
    EXPECT_EQ(std::vector<double>(fused.args.begin() + 3, fused.args.begin() + 6), c.want);
    EXPECT_EQ(*p.Deage().biasAverage, (std::vector<double>{10, 20, 30}));
  }
}

// Both irises at (0, 0) coincide. The error names the cause, and the generator is never reached.
TEST(DeageFrame, BlankMeshFailsWithAClearError) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  auto p = rig.Make();
  try {
    p->DeageFrame(Uniform(kW, kH, 100), 0.5, FaceAt(0, 0, 0, 0));
    FAIL() << "expected an invalid-operation error";
  } catch (const InvalidOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("iris centres coincide"), std::string::npos);
  }
  EXPECT_EQ(rig.generator->CallCount(), 0u);
}

namespace {

namespace fs = std::filesystem;

// Creates a unique directory with mkdtemp and removes it recursively on destruction, ignoring any
// error.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-dump-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Returns every byte of the file; a missing file reads as empty.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The dump writes prefix.aligned.raw and prefix.deaged.raw as raw 32×32×3 bytes, readable and
// writable by the owner only (mode 0600).
TEST(DeageDump, WritesBothCropsOnEveryCallOwnerOnly) {
  TempDir dir;
  const std::string prefix = (dir.path / "face").string();
  ScopedSettings s{
      {"QUORVEL_YOUNGER_DIM", "32"}, {"QUORVEL_DEAGE_CADENCE", "2"}, {"QUORVEL_DEAGE_DUMP", prefix}};
  DeageRig rig;
  AnswerConstant(*rig.generator, 140);
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  p->DeageFrame(frame, 0.5, Face());
  const fs::path aligned = prefix + ".aligned.raw", deaged = prefix + ".deaged.raw";
  EXPECT_EQ(ReadAll(aligned), std::vector<uint8_t>(32 * 32 * 3, 90));
  EXPECT_EQ(ReadAll(deaged), std::vector<uint8_t>(32 * 32 * 3, 140));
  for (const auto& f : {aligned, deaged}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The second call reuses the cached pair and still writes both files.
  fs::remove(aligned);
  fs::remove(deaged);
  p->DeageFrame(frame, 0.5, Face());
  ASSERT_EQ(rig.generator->CallCount(), 1u);
  EXPECT_EQ(ReadAll(aligned).size(), 32u * 32 * 3);
  EXPECT_EQ(ReadAll(deaged).size(), 32u * 32 * 3);
}

// An empty prefix counts as unset, so nothing is written in the working directory. Setting the
// prefix after Make takes effect on the next call.
TEST(DeageDump, EmptyPrefixIsUnsetAndUnwritablePathsFailTheCall) {
  TempDir dir;
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}, {"QUORVEL_DEAGE_DUMP", ""}};
  DeageRig rig;
  AnswerConstant(*rig.generator, 140);
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  const fs::path cwd = fs::current_path();
  EXPECT_NO_THROW(p->DeageFrame(frame, 0.5, Face()));
  EXPECT_FALSE(fs::exists(cwd / ".aligned.raw"));

  // A symbolic link in place of the dump file is never followed.
  const fs::path target = dir.path / "target";
  { std::ofstream(target) << "keep"; }
  // The existing link must make the call throw SystemError while the 4-byte target stays
  // untouched.
  fs::create_symlink(target, dir.path / "x.aligned.raw");
  s.Set("QUORVEL_DEAGE_DUMP", (dir.path / "x").string());
  EXPECT_THROW(p->DeageFrame(frame, 0.5, Face()), SystemError);
  EXPECT_EQ(ReadAll(target).size(), 4u);

  s.Set("QUORVEL_DEAGE_DUMP", (dir.path / "missing" / "x").string());
  EXPECT_THROW(p->DeageFrame(frame, 0.5, Face()), SystemError);
}

// Strength 0.001 sits at the threshold, so the call returns false and resets all three outputs to
// null. The frame index still advances, and neither the detector nor the generator runs.
TEST(DeageResidual, StrengthAtTheThresholdReturnsFalseWithNullOutputs) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  auto p = rig.Make();
  PixelArray deaged = std::make_shared<const std::vector<uint8_t>>(3, 0), aligned = deaged;
  BiasArray bias = std::make_shared<const std::vector<double>>(3, 0.0);
  EXPECT_FALSE(p->ComputeDeageResidual(Uniform(kW, kH, 90), 0.001, deaged, aligned, bias));
  EXPECT_EQ(deaged, nullptr);
  EXPECT_EQ(aligned, nullptr);
  EXPECT_EQ(bias, nullptr);
  EXPECT_EQ(p->FrameIndex(), 1);
  EXPECT_EQ(rig.detector->CallCount() + rig.generator->CallCount(), 0u);
}

// The detector finds no face, so both strengths return the input image itself. Each call advances
// the frame index by one.
TEST(DeageResidual, ComposeWithoutAFaceReturnsTheFrameItself) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  PixelArray bytes = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 0);
  BiasArray bias = std::make_shared<const std::vector<double>>(3, 0.0);
  EXPECT_TRUE(p->ComposeDeageResidual(frame, 0.001, bytes, bytes, bias).SameAs(frame));
  EXPECT_TRUE(p->ComposeDeageResidual(frame, 0.9, bytes, bytes, bias).SameAs(frame));
  EXPECT_EQ(p->FrameIndex(), 2);
}

// A short array in either position gives the same message, naming the 32×32×3 crop size and the
// length received.
TEST(DeageResidual, ArraysOfTheWrongLengthGiveTheImageMessage) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  PixelArray good = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 0);
  PixelArray shortArray = std::make_shared<const std::vector<uint8_t>>(5, 0);
  BiasArray bias = std::make_shared<const std::vector<double>>(3, 0.0);
  for (const auto& [d, a] : {std::pair{shortArray, good}, std::pair{good, shortArray}}) {
    try {
      p->DeageFrameFromResidual(frame, 0.5, Face(), d, a, bias);
      FAIL() << "expected an argument error";
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), "32x32x3 != 5");
    }
  }
}

// The triple's bias reaches the fused call as given, even with the bias scale set to 0. No
// generator run, counter, average or frame index changes.
TEST(DeageResidual, ComposesFromTheTripleUnscaledWithoutTouchingTheStage) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}, {"QUORVEL_DEAGE_BIAS", "0"}};
  auto gpu = std::make_shared<QuorvelTest::FakeComputeBackend>();
  DeageRig rig;
  QuorvelPipeline p(rig.detector, rig.detector, rig.mesh, rig.generator, nullptr, nullptr, nullptr, gpu);
  PixelArray bytes = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 7);
  BiasArray bias = std::make_shared<const std::vector<double>>(std::vector<double>{1.5, -2, 3});
  p.DeageFrameFromResidual(Uniform(kW, kH, 90), 0.3, Face(), bytes, bytes, bias);
  ASSERT_EQ(gpu->Count("DeageFused"), 1u);
  const auto fused = *std::find_if(gpu->calls.begin(), gpu->calls.end(),
                                   [](const auto& call) { return call.op == "DeageFused"; });
  EXPECT_EQ(std::vector<double>(fused.args.begin() + 3, fused.args.begin() + 6),
            (std::vector<double>{1.5, -2, 3}));
  EXPECT_EQ(rig.generator->CallCount(), 0u);
  EXPECT_EQ(p.Deage().deageCallCount, 0);
  EXPECT_EQ(p.Deage().biasAverage, nullptr);
  EXPECT_EQ(p.FrameIndex(), 0);
}

// A full compute detects the face, runs the generator and returns the pair plus a bias of 130 − 90
// = 40 per channel. It updates the average but returns a separate copy of it, and it leaves
// counters, cache and dump untouched.
TEST(DeageResidual, ComputeRunsDetectionAndTheGeneratorAndKeepsNothing) {
  TempDir dir;
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"},
                   {"QUORVEL_DEAGE_CADENCE", "5"},
                   {"QUORVEL_DEAGE_DUMP", (dir.path / "d").string()}};
  DeageRig rig;
  rig.face = true;
  AnswerConstant(*rig.generator, 130);
  auto p = rig.Make();
  PixelArray deaged, aligned;
  BiasArray bias;
  ASSERT_TRUE(p->ComputeDeageResidual(Uniform(kW, kH, 90), 0.0011, deaged, aligned, bias));
  ASSERT_NE(deaged, nullptr);
  ASSERT_NE(aligned, nullptr);
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(*deaged, std::vector<uint8_t>(32 * 32 * 3, 130));
  EXPECT_EQ(*aligned, std::vector<uint8_t>(32 * 32 * 3, 90));
  EXPECT_EQ(*bias, (std::vector<double>{40, 40, 40}));
  // The average moved; the handed-out bias is a copy of it.
  ASSERT_NE(p->Deage().biasAverage, nullptr);
  EXPECT_NE(bias, p->Deage().biasAverage);
  EXPECT_EQ(*bias, *p->Deage().biasAverage);
  // No counter, no cache, no dump; the frame index advanced.
  EXPECT_EQ(p->Deage().deageCallCount, 0);
  EXPECT_EQ(p->Deage().deageInferCount, 0);
  EXPECT_EQ(p->Deage().cachedDeaged, nullptr);
  EXPECT_TRUE(fs::is_empty(dir.path));
  EXPECT_EQ(p->FrameIndex(), 1);

  // A pipeline that has never seen a face: false and three nulls.
  DeageRig faceless;
  auto q = faceless.Make();
  ASSERT_FALSE(q->ComputeDeageResidual(Uniform(kW, kH, 90), 0.9, deaged, aligned, bias));
  EXPECT_EQ(deaged, nullptr);
  EXPECT_EQ(aligned, nullptr);
  EXPECT_EQ(bias, nullptr);
  EXPECT_EQ(faceless.detector->CallCount(), 1u);
  EXPECT_EQ(faceless.generator->CallCount(), 0u);
}

// The bias scale belongs to the composing of a de-aged frame; the residual hands out the average itself.
TEST(DeageResidual, ComputeHandsOutTheUnscaledBias) {
  // Scales of 0, 2.5 and 1 all hand out the same unscaled bias of 40.
  for (const char* scale : {"0", "2.5", "1"}) {
    ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}, {"QUORVEL_DEAGE_BIAS", scale}};
    DeageRig rig;
    rig.face = true;
    AnswerConstant(*rig.generator, 130);
    auto p = rig.Make();
    // A de-aged frame first, so that the scale has been read and used.
    p->DeageFrame(Uniform(kW, kH, 90), 0.5, Face());
    PixelArray deaged, aligned;
    BiasArray bias;
    ASSERT_TRUE(p->ComputeDeageResidual(Uniform(kW, kH, 90), 0.5, deaged, aligned, bias)) << scale;
    EXPECT_EQ(*bias, (std::vector<double>{40, 40, 40})) << scale;
  }
}

// With a face present the supplied deaged and aligned arrays are composed without a generator run.
// A crop one byte short is rejected with its length, 3071.
TEST(DeageResidual, ComposeWithAFaceUsesTheTripleAndChecksItsLength) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  rig.face = true;
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  PixelArray deaged = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 150);
  PixelArray aligned = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 90);
  BiasArray bias = std::make_shared<const std::vector<double>>(3, 0.0);
  const RgbImage out = p->ComposeDeageResidual(frame, 1.0, deaged, aligned, bias);
  EXPECT_FALSE(out.SameAs(frame));
  EXPECT_NE(*out.Pixels(), *frame.Pixels());
  EXPECT_EQ(rig.generator->CallCount(), 0u);

  PixelArray shortArray = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3 - 1, 0);
  try {
    p->ComposeDeageResidual(frame, 1.0, shortArray, aligned, bias);
    FAIL() << "expected an argument error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "32x32x3 != 3071");
  }
}

// A complete triple is composed directly. A null aligned array makes the frame fall back to the
// normal de-age path, which runs the generator and counts the call.
TEST(DeageResidual, FrameStepComposesFromACompleteTripleOnly) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  rig.face = true;
  AnswerConstant(*rig.generator, 130);
  auto p = rig.Make();
  const RgbImage frame = Uniform(kW, kH, 90);
  PixelArray bytes = std::make_shared<const std::vector<uint8_t>>(32 * 32 * 3, 90);
  BiasArray bias = std::make_shared<const std::vector<double>>(3, 0.0);
  p->ProcessFrame(frame, YoungerOnly(0.5), bytes, bytes, bias);
  EXPECT_EQ(rig.generator->CallCount(), 0u);
  EXPECT_EQ(p->Deage().deageCallCount, 0);
  p->ProcessFrame(frame, YoungerOnly(0.5), bytes, nullptr, bias);
  EXPECT_EQ(rig.generator->CallCount(), 1u);
  EXPECT_EQ(p->Deage().deageCallCount, 1);
}

// A 16×16 output for a 32 crop gives 768 values and fails, and nothing is cached.
TEST(DeageFrame, GeneratorOutputOfAnotherSizeFails) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "32"}};
  DeageRig rig;
  rig.generator->shape = {1, 16, 16, 3};
  auto p = rig.Make();
  try {
    p->DeageFrame(Uniform(kW, kH, 90), 0.5, Face());
    FAIL() << "expected an argument error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "32x32x3 != 768");
  }
  EXPECT_EQ(p->Deage().cachedDeaged, nullptr);
}
