// The frame step's own constants and stage order, driven with fake backends.
#include <gtest/gtest.h>

#include <cmath>

#include "core/detect/FaceParsing.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphOffsets.h"
#include "core/pipeline/MorphTriangles.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "core/pipeline/Retouch.h"
#include "support/Faces.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Backends::Tensor;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

constexpr int kW = 64, kH = 48;
constexpr int kSkin = 3, kNeck = 2;

RgbImage Stripes() {
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c)
        px[(size_t(y) * kW + x) * 3 + c] = uint8_t((x * 29 + y * 13 + c * 50) % 256);
    }
  }
  return RgbImage(kW, kH, std::move(px));
}

// Parsing logits whose softmax gives class `cls` the probability prob(column) and spreads the rest evenly
// over the other five classes: a logit of log(5 p / (1 - p)) against five zeros.
template <class Prob>
std::vector<float> Logits(int cls, Prob prob) {
  std::vector<float> logits(256 * 256 * 6, 0.0f);
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      const double p = prob(c);
      logits[(size_t(r) * 256 + c) * 6 + cls] = float(std::log(5 * p / (1 - p)));
    }
  }
  return logits;
}

struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> parsing = std::make_shared<FakeInferenceBackend>();

  explicit Rig(std::vector<float> logits) {
    detector->onRunMulti = [](auto, int32_t, int32_t, auto) { return QuorvelTest::BlazeFaceOutputs(true); };
    mesh->onRun = [values = QuorvelTest::GridMeshValues()](auto, int32_t, int32_t) {
      return Tensor({1434}, values);
    };
    parsing->onRun = [logits = std::move(logits)](auto, int32_t, int32_t) {
      return Tensor({1, 256, 256, 6}, logits);
    };
  }
  std::unique_ptr<QuorvelPipeline> Make() {
    return std::make_unique<QuorvelPipeline>(detector, detector, mesh, nullptr, parsing, nullptr, nullptr,
                                             nullptr);
  }
};

}  // namespace

// The neck lift reaches only cells whose neck probability is at least 0.4. Bands of 8 parsing columns
// alternate between 0.4002 and 0.3998; a 32-cell field samples parsing columns 8k + 3 and 8k + 4, so field
// column k reads its own band alone.
TEST(FrameStageValues, NeckThresholdIsFourTenths) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig(Logits(kNeck, [](int c) { return (c / 8) % 2 == 0 ? 0.4002 : 0.3998; }));
  auto p = rig.Make();
  ParameterBundle neck;
  neck.NeckTighten = 0.6;
  const RgbImage frame = Stripes();
  p->ProcessFrame(frame, neck);

  const auto points = p->DetectMeshPoints(frame, p->FrameDetection());
  ASSERT_TRUE(points);
  const double chin = MorphOffsets::Geometry(*points).ChinY;
  // No shape slider: the first frame's running field is the neck lift alone, before the blur.
  ASSERT_TRUE(p->MorphField().State);
  const std::vector<double>& f = *p->MorphField().State;
  const int gw = kW / 2, gh = kH / 2;
  int lifted = 0;
  for (int j = 0; j < gh; ++j) {
    if ((j + 0.5) / gh <= chin) continue;
    for (int k = 0; k < gw; ++k) {
      const double dy = f[size_t(j * gw + k) * 2 + 1];
      if (k % 2 == 0) {
        lifted += dy < 0;
      } else {
        EXPECT_EQ(dy, 0) << "below the threshold at " << k << "," << j;
      }
    }
  }
  EXPECT_GT(lifted, 4);
}

// Skin retouch smooths the reshaped frame: the frame step gives Retouch(Morph(frame)), which differs from
// Morph(Retouch(frame)) on this frame.
TEST(FrameStageValues, RetouchRunsOnTheReshapedFrame) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  const std::vector<float> logits = Logits(kSkin, [](int) { return 0.9; });
  Rig rig(logits);
  auto p = rig.Make();
  ParameterBundle b;
  b.FaceSlim = 0.8;
  b.SkinSmoothing = 0.5;
  const RgbImage frame = Stripes();
  const RgbImage out = p->ProcessFrame(frame, b);

  const auto points = p->DetectMeshPoints(frame, p->FrameDetection());
  ASSERT_TRUE(points);
  const auto offsets = MorphOffsets::Accumulate(*points, b);
  ASSERT_TRUE(offsets);
  const std::vector<float> skin = Quorvel::Core::Detect::FaceParsing::ChannelMask(logits, 256, kSkin);
  Morph::FieldEma first(0.25), second(0.25);
  const RgbImage reshapedThenSmoothed =
      Retouch::Apply(Morph::Apply(frame, *points, *offsets, Triangles, nullptr, &first), skin, 256, 0.5);
  const RgbImage smoothedThenReshaped =
      Morph::Apply(Retouch::Apply(frame, skin, 256, 0.5), *points, *offsets, Triangles, nullptr, &second);
  ASSERT_NE(*reshapedThenSmoothed.Pixels(), *smoothedThenReshaped.Pixels()) << "the order shows";
  EXPECT_EQ(*out.Pixels(), *reshapedThenSmoothed.Pixels());
}
