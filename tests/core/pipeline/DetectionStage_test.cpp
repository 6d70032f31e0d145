// The detection stage driven through the frame step with counting fake backends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/detect/FaceMeshDecode.h"
#include "core/detect/LandmarkData.h"
#include "core/errors/Exceptions.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::KeyNotFoundError;
using Quorvel::Core::Backends::Tensor;
using Quorvel::Core::Detect::FaceMeshDecode;
using Quorvel::Core::Detect::LandmarkData;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

// What the fake detector sees: a face box in fractions of its 128x128 crop, or nothing.
struct FaceScript {
  bool present = true;
  double u = 0.5, v = 0.5, w = 0.3, h = 0.3;  // centre and size
};

std::map<std::string, Tensor> DetectorOutputs(const FaceScript& f) {
  std::vector<float> reg(896 * 16, 0.0f), cls(896, -10.0f);
  if (f.present) {
    // Anchor 0 is centred at (1/32, 1/32) with unit size.
    cls[0] = 4;
    reg[0] = float((f.u - 0.03125) * 128);
    reg[1] = float((f.v - 0.03125) * 128);
    reg[2] = float(f.w * 128);
    reg[3] = float(f.h * 128);
  }
  std::map<std::string, Tensor> out;
  out.emplace("regressors", Tensor({1, 896, 16}, std::move(reg)));
  out.emplace("classificators", Tensor({1, 896, 1}, std::move(cls)));
  return out;
}

struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> deage = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> parsing = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> hair = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeComputeBackend> gpu;
  FaceScript face;
  std::vector<float> meshValues = std::vector<float>(1434, 100.0f);
  double now = 0;
  double step = 1;

  explicit Rig(bool withGpu = false) {
    if (withGpu) gpu = std::make_shared<FakeComputeBackend>();
    detector->onRunMulti = [this](auto, int32_t, int32_t, auto) { return DetectorOutputs(face); };
    mesh->onRun = [this](auto, int32_t, int32_t) { return Tensor({int32_t(meshValues.size())}, meshValues); };
    parsing->shape = {1, 256, 256, 6};
    hair->shape = {1, 1, 512, 512};
  }
  std::unique_ptr<QuorvelPipeline> Make(bool withParsing = true) {
    auto p = std::make_unique<QuorvelPipeline>(detector, detector, mesh, deage,
                                               withParsing ? parsing : nullptr, hair, nullptr, gpu);
    p->SetClockForTesting([this] {
      const double t = now;
      now += step;
      return t;
    });
    return p;
  }
  // The detector crops the GPU was asked for, as (x, y, side) in frame pixels.
  std::vector<std::array<double, 3>> DetectorSquares() const {
    std::vector<std::array<double, 3>> out;
    for (const auto& c : gpu->calls) {
      if (c.op != "AffineWarp" || c.args[2] != 128) continue;
      const double side = c.args[4] * 128;
      out.push_back({c.args[8] - 0.5 * side / 128 + 0.5, c.args[9] - 0.5 * side / 128 + 0.5, side});
    }
    return out;
  }
};

RgbImage Frame(int w = 1280, int h = 720) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, 90));
}

ParameterBundle FaceBundle() {  // relighting alone: the face gate with the mesh
  ParameterBundle b;
  b.Relight = 0.7;
  return b;
}

ParameterBundle HairBundle() {  // hair toning alone: the detector without the mesh
  ParameterBundle b;
  b.HairTone = 0.4;
  return b;
}

}  // namespace

TEST(DetectionStage, SearchSquareFollowsTheFace) {
  struct Case {
    const char* name;
    double cx, cy, bw, bh;  // face box in frame pixels
    std::array<double, 3> want;
  };
  const Case cases[] = {
      {"centred", 640, 360, 200, 240, {424, 144, 432}},
      {"near the left edge: corner clamped", 100, 360, 200, 240, {0, 144, 432}},
      {"near the bottom-right corner", 1250, 700, 200, 240, {1280 - 432, 720 - 432, 432}},
      {"large box: the shorter side", 640, 360, 300, 420, {280, 0, 720}},
  };
  for (const auto& c : cases) {
    ScopedSettings settings;
    Rig rig(/*withGpu=*/true);
    // The first call looks at the centred square (280, 0, 720).
    rig.face = {true, (c.cx - 280) / 720, c.cy / 720, c.bw / 720, c.bh / 720};
    auto p = rig.Make();
    p->ProcessFrame(Frame(), FaceBundle());
    const SearchSquare& sq = p->Detection().searchSquare;
    EXPECT_TRUE(sq.valid);
    EXPECT_NEAR(sq.x, c.want[0], 1e-3) << c.name;
    EXPECT_NEAR(sq.y, c.want[1], 1e-3) << c.name;
    EXPECT_NEAR(sq.side, c.want[2], 1e-3) << c.name;
    const auto& box = p->FrameDetection().Boxes->at(0);
    EXPECT_NEAR(box.XMin * 1280, c.cx - c.bw / 2, 1e-3) << c.name;
    EXPECT_NEAR(box.YMax * 720, c.cy + c.bh / 2, 1e-3) << c.name;

    p->ProcessFrame(Frame(), FaceBundle());
    p->ProcessFrame(Frame(), FaceBundle());
    const auto squares = rig.DetectorSquares();
    ASSERT_EQ(squares.size(), 2u) << c.name;  // calls 1 and 3
    EXPECT_NEAR(squares[0][0], 280, 1e-9);
    EXPECT_NEAR(squares[0][1], 0, 1e-9);
    EXPECT_NEAR(squares[0][2], 720, 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(squares[1][i], c.want[i], 1e-3) << c.name << " " << i;
  }
}

TEST(DetectionStage, CadenceOverFrames) {
  struct Case {
    const char* setting;  // QUORVEL_DET_BOX_CADENCE
    int cadence;
  };
  const Case cases[] = {{nullptr, 2}, {"1", 1}, {"3", 3}, {" +2 ", 2}, {"0", 2}, {"-3", 2}, {"x", 2}};
  for (const auto& c : cases) {
    ScopedSettings settings;
    if (c.setting) settings.Set("QUORVEL_DET_BOX_CADENCE", c.setting);
    Rig rig;
    auto p = rig.Make();
    std::vector<size_t> runsAfter;
    for (int i = 0; i < 7; ++i) {
      p->ProcessFrame(Frame(320, 240), FaceBundle());
      runsAfter.push_back(rig.detector->CallCount());
    }
    const auto& d = p->Detection();
    EXPECT_EQ(d.boxCadence, c.cadence);
    EXPECT_EQ(d.detectorCalls, 7);
    EXPECT_EQ(d.detectorRuns, (7 + c.cadence - 1) / c.cadence) << (c.setting ? c.setting : "unset");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(runsAfter[i], size_t(i / c.cadence + 1)) << "frame " << i;
    EXPECT_EQ(rig.mesh->CallCount(), 7u);  // the mesh runs on every frame that needs it
    // Each model run reads the test clock twice, one step apart.
    EXPECT_DOUBLE_EQ(p->get_BlazeMs() * 7, double(d.detectorRuns));
    EXPECT_DOUBLE_EQ(p->get_MeshMs(), 1.0);
  }
}

TEST(DetectionStage, HairToningAloneRunsTheDetectorWithoutTheMesh) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  for (int i = 0; i < 4; ++i) p->ProcessFrame(Frame(320, 240), HairBundle());
  EXPECT_EQ(rig.detector->CallCount(), 2u);
  EXPECT_EQ(rig.mesh->CallCount(), 0u);
  EXPECT_EQ(rig.parsing->CallCount(), 4u);
  EXPECT_EQ(rig.detector->calls[0].w, 128);
  EXPECT_EQ(rig.detector->calls[0].names, (std::vector<std::string>{"regressors", "classificators"}));
  const FaceDetection& det = p->FrameDetection();
  EXPECT_EQ(det.Boxes->size(), 1u);
  EXPECT_FALSE(det.HasMesh());
  EXPECT_EQ(det.MeshRoi, (Quorvel::Core::Detect::MeshRect{}));
  // No mesh ran, so neither the held detection nor the smoothing state exists.
  EXPECT_FALSE(p->Detection().heldDetection.has_value());
  EXPECT_FALSE(p->Detection().meshPrev.has_value());
  EXPECT_EQ(p->get_MeshMs(), 0);
}

TEST(DetectionStage, FourteenMissesServedFromTheHeldDetection) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}, {"QUORVEL_DET_BOX_CADENCE", "1"}};
  Rig rig;
  auto p = rig.Make();
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  const FaceDetection held = p->FrameDetection();
  ASSERT_TRUE(held.HasMesh());
  const double blazeAfterHit = p->get_BlazeMs() * p->TimedFrames();

  rig.face.present = false;
  for (int miss = 1; miss <= 14; ++miss) {
    p->ProcessFrame(Frame(320, 240), miss % 2 ? FaceBundle() : HairBundle());  // whatever needMesh says
    const FaceDetection& det = p->FrameDetection();
    EXPECT_EQ(det.Mesh, held.Mesh) << "miss " << miss;
    EXPECT_EQ(det.Boxes, held.Boxes) << "miss " << miss;
    EXPECT_EQ(det.MeshRoi, held.MeshRoi) << "miss " << miss;
    EXPECT_EQ(p->Detection().detectorMisses, miss);
  }
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  EXPECT_FALSE(p->FrameDetection().HasMesh());
  EXPECT_TRUE(p->FrameDetection().Boxes->empty());
  EXPECT_EQ(p->Detection().detectorMisses, 14);
  // After a miss the detector runs on every call, on the centred square, and no mesh runs.
  EXPECT_EQ(rig.detector->CallCount(), 16u);
  EXPECT_EQ(rig.mesh->CallCount(), 1u);
  EXPECT_FALSE(p->Detection().searchSquare.valid);
  EXPECT_EQ(p->Detection().lastBoxes, nullptr);
  EXPECT_DOUBLE_EQ(p->get_BlazeMs() * p->TimedFrames(), blazeAfterHit);  // misses add no detector time

  // The face comes back: the first result with a mesh resets the count.
  rig.face.present = true;
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  EXPECT_TRUE(p->FrameDetection().HasMesh());
  EXPECT_NE(p->FrameDetection().Mesh, held.Mesh);
  EXPECT_EQ(p->Detection().detectorMisses, 0);
}

TEST(DetectionStage, MissBeforeAnyMeshIsEmptyAtOnce) {
  ScopedSettings settings;
  Rig rig;
  rig.face.present = false;
  auto p = rig.Make();
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  EXPECT_FALSE(p->FrameDetection().HasMesh());
  EXPECT_EQ(p->Detection().detectorMisses, 0);
  // After a miss the detector runs on the next call too, whatever the cadence says.
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  EXPECT_EQ(rig.detector->CallCount(), 2u);
  EXPECT_EQ(p->Detection().detectorCalls, 2);
  // A face found without the mesh does not make a held detection either.
  rig.face.present = true;
  p->ProcessFrame(Frame(320, 240), HairBundle());  // call 3: runs, finds the face
  rig.face.present = false;
  p->ProcessFrame(Frame(320, 240), HairBundle());  // call 4: between runs, keeps the box
  EXPECT_EQ(p->FrameDetection().Boxes->size(), 1u);
  p->ProcessFrame(Frame(320, 240), HairBundle());  // call 5: runs, misses
  EXPECT_TRUE(p->FrameDetection().Boxes->empty());
  EXPECT_EQ(rig.detector->CallCount(), 4u);
  EXPECT_EQ(rig.mesh->CallCount(), 0u);
}

TEST(DetectionStage, FrameHoldFollowsTheFourteenMisses) {
  struct Case {
    const char* setting;
    int hold;
  };
  for (const Case c : {Case{nullptr, 6}, Case{"0", 0}, Case{"2", 2}}) {
    ScopedSettings settings{{"QUORVEL_DET_BOX_CADENCE", "1"}};
    if (c.setting) settings.Set("QUORVEL_DET_HOLD_FRAMES", c.setting);
    Rig rig;
    auto p = rig.Make();
    p->ProcessFrame(Frame(320, 240), FaceBundle());
    const auto mesh = p->FrameDetection().Mesh;
    rig.face.present = false;
    for (int frame = 1; frame <= 14 + c.hold + 2; ++frame) {
      p->ProcessFrame(Frame(320, 240), FaceBundle());
      const bool want = frame <= 14 + c.hold;
      EXPECT_EQ(p->FrameDetection().HasMesh(), want) << "hold " << c.hold << " frame " << frame;
      if (want) {
        EXPECT_EQ(p->FrameDetection().Mesh, mesh);
      }
      EXPECT_EQ(p->MeshHoldCount(), std::clamp(frame - 14, 0, c.hold));
    }
  }
}

TEST(DetectionStage, OneEuroSmoothingOfTheMesh) {
  ScopedSettings settings;
  EXPECT_NEAR(QuorvelPipeline::OeAlpha(1.0), 0.8626974, 1e-7);
  EXPECT_NEAR(QuorvelPipeline::OeAlpha(0.4), 0.715, 1e-3);
  EXPECT_NEAR(QuorvelPipeline::OeAlpha(0.4 + 0.06 * 5), 0.815, 1e-3);
  EXPECT_NEAR(QuorvelPipeline::OeAlpha(0.4 + 0.06 * 20), 0.910, 1e-3);

  Rig rig;
  rig.meshValues.assign(1434, 0.0f);
  auto p = rig.Make();
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  EXPECT_EQ(*p->FrameDetection().Mesh, std::vector<float>(1434, 0.0f));  // the first result passes as is
  // From rest, a jump of 10 gives a filtered change of about 8.627 and a move of about 8.522.
  rig.meshValues.assign(1434, 10.0f);
  rig.meshValues[5] = -10.0f;
  p->ProcessFrame(Frame(320, 240), FaceBundle());
  const auto& smoothed = *p->FrameDetection().Mesh;
  EXPECT_NEAR(smoothed[0], 8.522, 1e-3);
  EXPECT_NEAR(smoothed[1433], 8.522, 1e-3);
  EXPECT_NEAR(smoothed[5], -8.522, 1e-3);
  EXPECT_NEAR((*p->Detection().meshDeriv)[0], 8.627, 1e-3);
  EXPECT_EQ((*p->Detection().meshPrev)[0], smoothed[0]);
  // Single-precision state: the stored values are exactly the returned ones.
  const double d = 10 * QuorvelPipeline::OeAlpha(1.0);
  EXPECT_EQ(smoothed[0], float(10 * QuorvelPipeline::OeAlpha(0.4 + 0.06 * d)));

  // A different output length restarts the filter.
  std::vector<float> longer(1500, 3.0f);
  p->SmoothLandmarksOneEuro(longer);
  EXPECT_EQ(longer, std::vector<float>(1500, 3.0f));
  EXPECT_EQ(p->Detection().meshDeriv->size(), 1500u);
}

TEST(DetectionStage, MeshCropAroundTheBox) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  // Face box 200x240 at (640, 360): the mesh crop is a 360 square around the centre.
  rig.face = {true, 360.0 / 720, 0.5, 200.0 / 720, 240.0 / 720};
  auto p = rig.Make();
  p->ProcessFrame(Frame(), FaceBundle());
  const auto& roi = p->FrameDetection().MeshRoi;
  EXPECT_NEAR(roi.x0, 460, 1e-3);
  EXPECT_NEAR(roi.y0, 180, 1e-3);
  EXPECT_NEAR(roi.x1, 820, 1e-3);
  EXPECT_NEAR(roi.y1, 540, 1e-3);
  ASSERT_EQ(rig.mesh->CallCount(), 1u);
  EXPECT_EQ(rig.mesh->calls[0].w, 256);
  const auto& warp = rig.gpu->calls[1].args;  // after the detector's crop
  EXPECT_EQ(warp[2], 256);
  EXPECT_NEAR(warp[4], 360.0 / 256, 1e-6);
}

TEST(DetectionStage, LookUpsFollowTheMesh) {
  ScopedSettings settings;
  Rig rig;
  for (int i = 0; i < 1434; ++i) rig.meshValues[i] = float(i % 256);
  auto p = rig.Make();
  const RgbImage frame = Frame(320, 240);
  EXPECT_FALSE(p->DetectMeshPoints(frame, FaceDetection::Empty()).has_value());
  EXPECT_FALSE(p->DetectAnchors(frame, FaceDetection::Empty()).Valid);
  EXPECT_EQ(p->DetectAnchors(frame, FaceDetection::Empty()).EyeDist, 0);

  p->ProcessFrame(frame, FaceBundle());
  const FaceDetection& det = p->FrameDetection();
  const auto points = p->DetectMeshPoints(frame, det);
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(*points, FaceMeshDecode::AllPoints(*det.Mesh, 256, det.MeshRoi, 320, 240));
  const auto anchors = p->DetectAnchors(frame, det);
  EXPECT_TRUE(anchors.Valid);
  EXPECT_EQ(anchors.EyeTopY, LandmarkData::Decode(*det.Mesh, 256, det.MeshRoi, 320, 240).EyeTopY);
}

TEST(DetectionStage, ParsingSqueezesTheWholeFrame) {
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  auto p = rig.Make();
  ParameterBundle b;
  b.SkinSmoothing = 0.3;
  b.NeckTighten = 0.2;  // both masks from one parsing run
  p->ProcessFrame(Frame(), b);
  EXPECT_EQ(rig.parsing->CallCount(), 1u);
  EXPECT_EQ(rig.parsing->calls[0].w, 256);
  const FakeComputeBackend::Call* warp = nullptr;
  for (const auto& c : rig.gpu->calls)
    if (c.op == "AffineWarp" && c.args[4] == 5) warp = &c;
  ASSERT_NE(warp, nullptr);  // horizontal scale 1280/256
  EXPECT_EQ(warp->args[7], 2.8125);
  EXPECT_EQ(warp->args[8], 2);  // 0.5*5 - 0.5

  // Without a parsing model nothing runs for skin smoothing alone.
  Rig bare;
  auto q = bare.Make(/*withParsing=*/false);
  ParameterBundle skin;
  skin.SkinSmoothing = 0.3;
  EXPECT_NO_THROW(q->ProcessFrame(Frame(320, 240), skin));
  EXPECT_EQ(bare.parsing->CallCount() + bare.detector->CallCount(), 0u);
}

TEST(DetectionStage, BadModelOutputsFailTheCallCleanly) {
  ScopedSettings settings{{"QUORVEL_DET_HOLD_FRAMES", "0"}};
  {
    Rig rig;
    rig.detector->onRunMulti = [](auto, int32_t, int32_t, auto) {
      std::map<std::string, Tensor> out;
      out.emplace("classificators", Tensor({896}, std::vector<float>(896)));
      return out;
    };
    auto p = rig.Make();
    try {
      p->ProcessFrame(Frame(320, 240), FaceBundle());
      FAIL();
    } catch (const KeyNotFoundError& e) {
      EXPECT_NE(std::string(e.what()).find("\"regressors\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(p->Detection().detectorRuns, 1);
  }
  {
    Rig rig;
    rig.meshValues.resize(1433);
    auto p = rig.Make();
    try {
      p->ProcessFrame(Frame(320, 240), FaceBundle());
      FAIL();
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), "landmarks must have at least 1434 elements, got 1433");
    }
  }
  {
    // A NaN in the mesh output fails that call and leaves the smoothing state as it was.
    Rig rig;
    auto p = rig.Make();
    p->ProcessFrame(Frame(320, 240), FaceBundle());
    rig.meshValues[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(p->ProcessFrame(Frame(320, 240), FaceBundle()), ArgumentError);
    EXPECT_EQ(*p->Detection().meshPrev, std::vector<float>(1434, 100.0f));
    rig.meshValues[7] = 100;
    p->ProcessFrame(Frame(320, 240), FaceBundle());
    EXPECT_TRUE(p->FrameDetection().HasMesh());
  }
  {
    // A NaN box fails the call before it can become the search square.
    Rig rig;
    rig.face.w = std::numeric_limits<double>::quiet_NaN();
    auto p = rig.Make();
    EXPECT_THROW(p->ProcessFrame(Frame(320, 240), HairBundle()), ArgumentError);
    EXPECT_FALSE(p->Detection().searchSquare.valid);
    EXPECT_EQ(p->Detection().lastBoxes, nullptr);
  }
  {
    // Without a detector the call fails at the model run, after the counts and the cadence moved.
    Rig rig;
    QuorvelPipeline p(nullptr, nullptr, rig.mesh, rig.deage, nullptr, rig.hair, nullptr, nullptr);
    EXPECT_THROW(p.ProcessFrame(Frame(320, 240), HairBundle()), Quorvel::Core::InvalidOperationError);
    EXPECT_EQ(p.Detection().boxCadence, 2);
    EXPECT_EQ(p.Detection().detectorCalls, 1);
    EXPECT_EQ(p.Detection().detectorRuns, 1);
  }
  {
    // Parsing logits of the wrong length fail in the mask decoder.
    Rig rig;
    rig.parsing->shape = {100};
    auto p = rig.Make();
    ParameterBundle b;
    b.SkinSmoothing = 0.5;
    try {
      p->ProcessFrame(Frame(320, 240), b);
      FAIL();
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), "Expected 393216 floats for dim=256, got 100.");
    }
  }
}
