// The reshaping stage driven through the frame step with fake backends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphOffsets.h"
#include "core/pipeline/MorphTriangles.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/Faces.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::Backends::Tensor;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

// The morph field has half the frame's resolution, so a 64×48 frame gives a 32×24 grid with a dx
// and a dy per cell: 32 × 24 × 2 = 1536 values.
constexpr int kW = 64, kH = 48;

// Interleaved RGB, row-major, index (y·w + x)·3 + c; each byte changes with x, y and channel, so
// almost any displacement changes some pixel. For example, pixel (1, 0) channel 0 is 29 and
// channel 1 is 79.
RgbImage Stripes(int w = kW, int h = kH) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 3 + c] = uint8_t((x * 29 + y * 13 + c * 50) % 256);
    }
  }
  return RgbImage(w, h, std::move(px));
}

// The pipeline built by Make shares these fakes, so a test can change their lambdas or read call
// counts afterwards. The detector lambda captures this and reads face on every call, so the Rig
// must outlive the pipeline.
struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> parsing = std::make_shared<FakeInferenceBackend>();
  // Make passes this pointer as it stands, so a generator must be set before Make is called.
  std::shared_ptr<FakeInferenceBackend> generator;  // none unless a test de-ages
  std::shared_ptr<FakeComputeBackend> gpu;
  bool face = true;

  explicit Rig(bool withGpu = false) {
    if (withGpu) gpu = std::make_shared<FakeComputeBackend>();
    detector->onRunMulti = [this](auto, int32_t, int32_t, auto) {
      return QuorvelTest::BlazeFaceOutputs(face);
    };
    // 1434 is 478 × 3, enough for the 478 mesh points that the offsets need; the same values come
    // back on every call, so each detection gives the same points.
    mesh->onRun = [values = QuorvelTest::GridMeshValues()](auto, int32_t, int32_t) {
      return Tensor({1434}, values);
    };
    // Every parsing pixel says neck (class 2).
    parsing->onRun = [](auto, int32_t, int32_t) {
      // Stepping by 6 from index 2 sets channel 2 of every pixel to 10 and leaves the rest at 0,
      // so softmax gives e^10 / (e^10 + 5) ≈ 0.9997 neck everywhere.
      std::vector<float> logits(256 * 256 * 6, 0.0f);
      for (size_t i = 2; i < logits.size(); i += 6) logits[i] = 10;
      return Tensor({1, 256, 256, 6}, std::move(logits));
    };
  }
  // The detector fills two constructor slots. Passing no parsing model lets a test see the neck
  // slider without one.
  std::unique_ptr<QuorvelPipeline> Make(bool withParsing = true) {
    return std::make_unique<QuorvelPipeline>(detector, detector, mesh, generator,
                                             withParsing ? parsing : nullptr, nullptr, nullptr, gpu);
  }
};

ParameterBundle Slim() {
  ParameterBundle b;
  b.FaceSlim = 0.8;
  return b;
}

// The offsets ignore NeckTighten (see NothingToDo), so any change from this bundle comes from the
// parsing-driven neck band.
ParameterBundle Neck() {
  ParameterBundle b;
  b.NeckTighten = 0.6;
  return b;
}

}  // namespace

TEST(MorphStage, ShapeSlidersWarpTheFrameAndKeepTheAverageWhileTheyRun) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig;
  auto p = rig.Make();
  const RgbImage frame = Stripes();

  const RgbImage out = p->ProcessFrame(frame, Slim());
  EXPECT_NE(*out.Pixels(), *frame.Pixels());
  ASSERT_TRUE(p->MorphField().State);
  // 32 × 24 cells × 2 components.
  EXPECT_EQ(p->MorphField().State->size(), size_t(kW / 2) * (kH / 2) * 2);

  // A disabled bundle touches nothing; a processed frame without reshaping forgets the field.
  p->ProcessFrame(frame, Slim().With([](ParameterBundle& b) { b.Enabled = false; }));
  // A disabled bundle leaves the previous field in place rather than clearing it.
  EXPECT_TRUE(p->MorphField().State);
  ParameterBundle relight;
  relight.Relight = 0.7;  // the face is found, but no shape slider is set
  p->ProcessFrame(frame, relight);
  EXPECT_FALSE(p->MorphField().State);

  p->ProcessFrame(frame, Slim());
  EXPECT_TRUE(p->MorphField().State);
  p->ProcessFrame(frame, ParameterBundle{});
  EXPECT_FALSE(p->MorphField().State);
}

TEST(MorphStage, WithoutAFaceNothingIsReshaped) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  // Each bundle gets a fresh Rig, so no field or detection carries over between them.
  for (const ParameterBundle& b :
       {Slim(), Neck(), Slim().With([](ParameterBundle& x) { x.NeckTighten = 0.6; })}) {
    Rig rig;
    rig.face = false;
    auto p = rig.Make();
    const RgbImage frame = Stripes();
    RgbImage out = frame;
    // The neck gate is on without a face: there is nothing to measure the neck by, so the frame passes.
    EXPECT_NO_THROW(out = p->ProcessFrame(frame, b));
    EXPECT_TRUE(out.SameAs(frame));
    EXPECT_FALSE(p->MorphField().State);
  }
}

TEST(MorphStage, NeckTighteningLiftsBelowTheChin) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig;
  auto p = rig.Make();
  const RgbImage frame = Stripes();
  const RgbImage out = p->ProcessFrame(frame, Neck());
  EXPECT_NE(*out.Pixels(), *frame.Pixels());
  // One parsing run per frame when the neck slider is set.
  EXPECT_EQ(rig.parsing->CallCount(), 1u);

  // No shape slider: the field (before the blur) is only the neck band, zero down to the chin.
  const auto points = p->DetectMeshPoints(frame, p->FrameDetection());
  ASSERT_TRUE(points);
  const double chin = MorphOffsets::Geometry(*points).ChinY;
  ASSERT_TRUE(p->MorphField().State);
  const auto& f = *p->MorphField().State;
  const int gw = kW / 2, gh = kH / 2;
  bool lifted = false;
  for (int j = 0; j < gh; ++j) {
    for (int k = 0; k < gw; ++k) {
      const double dy = f[size_t(j * gw + k) * 2 + 1];
      // (j + 0.5) / gh is the cell centre as a fraction of the height; for example, j = 20 gives
      // 0.854. Cells at or above the chin stay still, and cells below may only move up (dy ≤ 0).
      if ((j + 0.5) / gh <= chin) {
        EXPECT_EQ(dy, 0) << k << "," << j;
      } else {
        EXPECT_LE(dy, 0) << k << "," << j;
        lifted = lifted || dy < 0;
      }
    }
  }
  EXPECT_TRUE(lifted);

  // Without a parsing model the neck slider has no effect.
  Rig bare;
  auto q = bare.Make(/*withParsing=*/false);
  // Without a parsing model the neck slider does nothing, so the output is the input frame.
  EXPECT_TRUE(q->ProcessFrame(frame, Neck()).SameAs(frame));
  EXPECT_FALSE(q->MorphField().State);
}

TEST(MorphStage, TheWarpRunsOnTheComputeBackendWhenThereIsOne) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig(/*withGpu=*/true);
  auto p = rig.Make();
  p->ProcessFrame(Stripes(), Slim());
  ASSERT_EQ(rig.gpu->Count("MorphWarp"), 1u);
  for (const auto& c : rig.gpu->calls) {
    if (c.op == "MorphWarp") {
      // Field size first, then frame size: 32, 24, 64, 48.
      EXPECT_EQ(c.args, (std::vector<double>{kW / 2, kH / 2, kW, kH}));
    }
  }
}

namespace {

// The frame's mesh points as the reshaping stage measured them.
std::vector<MeshPoint> PointsOf(QuorvelPipeline& p, const RgbImage& frame) {
  auto points = p.DetectMeshPoints(frame, p.FrameDetection());
  EXPECT_TRUE(points);
  // If detection fails, the EXPECT above reports it, and 478 default points let the caller go on
  // without indexing past the end.
  return points ? *points : std::vector<MeshPoint>(478);
}

// The field of the offsets that the sliders give for these points, before any smoothing.
std::vector<double> ShapeField(const std::vector<MeshPoint>& points, const ParameterBundle& b, int gw,
                               int gh) {
  const auto offsets = MorphOffsets::Accumulate(points, b);
  EXPECT_TRUE(offsets);
  // Rasterises the per-point offsets onto the gw × gh grid over Triangles, with no smoothing, so
  // the result matches a first frame's stored field.
  return Morph::Rasterise(points, *offsets, Triangles, gw, gh);
}

}  // namespace

TEST(MorphStage, NeckParametersFollowTheEyeDistanceAndTheSlider) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  // Neck probability 0.45 and 0.35 in alternate bands of 8 parsing columns, one band per field column
  // (a 32-cell field samples parsing columns 8k + 3 and 8k + 4): only the 0.45 columns pass the 0.4
  // threshold.
  auto neckLogits = [](auto, int32_t, int32_t) {
    std::vector<float> logits(256 * 256 * 6, 0.0f);
    for (int r = 0; r < 256; ++r) {
      for (int c = 0; c < 256; ++c) {
        const double prob = (c / 8) % 2 == 0 ? 0.45 : 0.35;
        // With the other channels at 0, softmax gives channel 2 the value x / (x + 5) with x =
        // e^L. Setting L = log(5p / (1 − p)) makes that exactly p; for p = 0.45, x ≈ 4.09.
        logits[(size_t(r) * 256 + c) * 6 + 2] = float(std::log(5 * prob / (1 - prob)));  // softmax gives prob
      }
    }
    return Tensor({1, 256, 256, 6}, std::move(logits));
  };
  const int gw = kW / 2, gh = kH / 2;
  const RgbImage frame = Stripes();
  for (const bool withShape : {false, true}) {
    SCOPED_TRACE(withShape ? "neck and face slimming" : "neck alone");
    Rig rig;
    rig.parsing->onRun = neckLogits;
    auto p = rig.Make();
    ParameterBundle b = Neck();
    if (withShape) b.FaceSlim = 0.8;
    p->ProcessFrame(frame, b);
    const std::vector<MeshPoint> pts = PointsOf(*p, frame);

    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int i = 0; i < 5; ++i) {
      // Iris means, computed as Mean5 computes them.
      ax += pts[468 + i].X / 5, ay += pts[468 + i].Y / 5;
      bx += pts[473 + i].X / 5, by += pts[473 + i].Y / 5;
    }
    // These mirror Geometry: the eye distance is the distance between the iris means, the centre
    // line is the mean of point 168 and the iris midpoint, and the chin height is point 152's y.
    const double e = std::hypot(bx - ax, by - ay), cx = (pts[168].X + (ax + bx) / 2) / 2, chin = pts[152].Y;
    // The slider is 0.6: the lift is 0.95 eye distances per unit slider, the horizontal pull is
    // 0.88 per unit slider, and the band fades out over 1.2 eye distances below the chin.
    const double lift = e * 0.95 * 0.6, pull = 0.6 * 0.88, ramp = e * 1.2;
    ASSERT_GT(e, 0.01);
    ASSERT_LT(chin + ramp / 2, 1.0);  // the band reaches into the frame

    const std::vector<double> shape =
        withShape ? ShapeField(pts, Neck().With([](ParameterBundle& x) { x.FaceSlim = 0.8; }), gw, gh)
                  : std::vector<double>(size_t(gw) * gh * 2, 0.0);
    ASSERT_TRUE(p->MorphField().State);
    const auto& f = *p->MorphField().State;
    ASSERT_EQ(f.size(), shape.size());
    int lifted = 0;
    for (int j = 0; j < gh; ++j) {
      const double v = (j + 0.5) / gh;
      for (int k = 0; k < gw; ++k) {
        // 256 parsing columns over 32 field columns gives 8 per cell, so column k samples band k
        // and its parity picks 0.45 or 0.35.
        const double u = (k + 0.5) / gw, l = k % 2 == 0 ? 0.45 : 0.35;
        double s = 0;
        // Only cells below the chin whose probability reaches 0.4 are moved, scaled by the
        // probability and a linear fade. For example, halfway down the ramp with l = 0.45, s =
        // 0.225.
        if (v > chin && l >= 0.4) s = l * std::clamp(1 - (v - chin) / ramp, 0.0, 1.0);
        lifted += s > 0;
        const size_t at = size_t(j * gw + k) * 2;
        // The neck term adds to the shape field: dx pulls towards the centre line by pull·s, and
        // dy rises by lift·s.
        EXPECT_NEAR(f[at], shape[at] + (cx - u) * pull * s, 1e-7) << k << "," << j;
        EXPECT_NEAR(f[at + 1], shape[at + 1] - lift * s, 1e-7) << k << "," << j;
      }
    }
    EXPECT_GT(lifted, 4);
  }
}

TEST(MorphStage, TheFieldAverageBlendsAQuarterOfEachNewFieldAndRestartsOnANewFrameSize) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig;
  auto p = rig.Make();
  const ParameterBundle strong = Slim();
  const ParameterBundle weak = Slim().With([](ParameterBundle& b) { b.FaceSlim = 0.3; });
  const int gw = kW / 2, gh = kH / 2;

  const RgbImage frame = Stripes();
  p->ProcessFrame(frame, strong);
  const std::vector<double> first = ShapeField(PointsOf(*p, frame), strong, gw, gh);
  ASSERT_TRUE(p->MorphField().State);
  // With no history, the first stored field is the raw field itself.
  EXPECT_EQ(*p->MorphField().State, first);

  p->ProcessFrame(frame, weak);
  const std::vector<double> second = ShapeField(PointsOf(*p, frame), weak, gw, gh);
  const auto& blended = *p->MorphField().State;
  ASSERT_EQ(blended.size(), first.size());
  bool differs = false;
  for (size_t i = 0; i < blended.size(); ++i) {
    // The running average keeps 0.75 of the old field and takes 0.25 of the new one.
    EXPECT_NEAR(blended[i], second[i] * 0.25 + first[i] * 0.75, 1e-15) << i;
    differs = differs || second[i] != first[i];
  }
  // Guards against passing trivially because both fields are equal.
  EXPECT_TRUE(differs);

  // A frame of another size starts again from its own field.
  const RgbImage wider = Stripes(kW + 6, kH);
  p->ProcessFrame(wider, weak);
  // A width change drops the history; (64 + 6) / 2 = 35 columns.
  EXPECT_EQ(*p->MorphField().State, ShapeField(PointsOf(*p, wider), weak, (kW + 6) / 2, gh));
}

TEST(MorphStage, ReshapesTheDeagedFrameNotTheInput) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  Rig rig;
  rig.generator = std::make_shared<FakeInferenceBackend>();
  // The generator returns a flat 250 image, so the de-aged frame clearly differs from the stripes.
  rig.generator->onRun = [](std::span<const uint8_t>, int32_t w, int32_t h) {
    return Tensor({1, h, w, 3}, std::vector<float>(size_t(w) * h * 3, 250.0f));
  };
  ParameterBundle younger;
  younger.Younger = 1;
  const ParameterBundle both = younger.With([](ParameterBundle& b) { b.FaceSlim = 0.8; });
  const RgbImage frame = Stripes();

  // The same first frame de-aged alone by a second pipeline.
  const RgbImage deaged = rig.Make()->ProcessFrame(frame, younger);
  ASSERT_NE(*deaged.Pixels(), *frame.Pixels());

  auto p = rig.Make();
  const RgbImage out = p->ProcessFrame(frame, both);
  const std::vector<MeshPoint> pts = PointsOf(*p, frame);
  const auto offsets = MorphOffsets::Accumulate(pts, both);
  ASSERT_TRUE(offsets);
  // Each Apply gets its own empty average at 0.25, matching p's first-frame state.
  Morph::FieldEma fresh(0.25), other(0.25);
  const RgbImage want = Morph::Apply(deaged, pts, *offsets, Triangles, nullptr, &fresh);
  EXPECT_EQ(*out.Pixels(), *want.Pixels());
  // Warping the raw input instead gives different pixels, so the check above really tells the two
  // inputs apart.
  EXPECT_NE(*out.Pixels(), *Morph::Apply(frame, pts, *offsets, Triangles, nullptr, &other).Pixels());
}
