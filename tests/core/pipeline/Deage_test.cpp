#include <gtest/gtest.h>

#include <cmath>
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

struct DeageRig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> generator = std::make_shared<FakeInferenceBackend>();
  double now = 0;
  double step = 0;

  std::unique_ptr<QuorvelPipeline> Make() {
    auto p = std::make_unique<QuorvelPipeline>(detector, detector, mesh, generator, nullptr, nullptr, nullptr,
                                               nullptr);
    p->SetClockForTesting([this] {
      const double t = now;
      now += step;
      return t;
    });
    return p;
  }
};

RgbImage Uniform(int w, int h, uint8_t v) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, v));
}

// The generator answers every run with one constant byte value.
void AnswerConstant(FakeInferenceBackend& g, float value) {
  g.onRun = [value](std::span<const uint8_t> rgb, int32_t w, int32_t h) {
    (void)rgb;
    return Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, value));
  };
}

}  // namespace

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
  const auto A = p->YoungerTransform(300, 200, 300, 260);
  auto [x1, y1] = A.Apply(300, 200);
  auto [x2, y2] = A.Apply(300, 260);
  EXPECT_NEAR(x1, 96.49069, 1e-9);
  EXPECT_NEAR(y1, 119.97354, 1e-9);
  EXPECT_NEAR(x2, 159.451385, 1e-9);
  EXPECT_NEAR(y2, 120.0968, 1e-9);
}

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
  const auto next = p->SmoothDeageIris({110, 50, 200, 52});
  EXPECT_GT(next.x1, 100);
  EXPECT_LT(next.x1, 110);
  EXPECT_EQ(next.x2, 200);
}

TEST(DeageFloatToBytes, RoundsHalfToEvenAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{12.5f, 13.5f,   254.5f, 255.7f, -3.0f, 0.5f,
                              1.5f,  2.4999f, nan,    inf,    -inf,  1e30f};
  const std::vector<uint8_t> want{12, 14, 254, 255, 0, 0, 2, 2, 0, 255, 0, 255};
  EXPECT_EQ(QuorvelPipeline::FloatToBytes(in), want);
  EXPECT_TRUE(QuorvelPipeline::FloatToBytes({}).empty());
}

TEST(DeageTwoPass, WeightsFollowStartAndMax) {
  struct Case {
    const char* on;
    const char* start;
    const char* max;
    double younger;
    double want;
  };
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

TEST(DeageTwoPass, SettingsAreReadOncePerPipeline) {
  ScopedSettings s{{"QUORVEL_DEAGE_TWOPASS", "1"}};
  DeageRig rig;
  auto p = rig.Make();
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 1.0);
  s.Set("QUORVEL_DEAGE_TWOPASS", "0");
  EXPECT_DOUBLE_EQ(p->TwoPassBlend(1.0), 1.0);
  EXPECT_TRUE(p->Deage().twoPassOn);
}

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
  EXPECT_EQ(p->Deage().deageInferCount, 0);
}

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
