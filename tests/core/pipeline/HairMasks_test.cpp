// The hair-mask step of the pipeline, called directly with hand-made detections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/detect/HairMatte.h"
#include "core/errors/Exceptions.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/Expect.h"
#include "support/FakeBackends.h"
#include "support/Images.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core::Pipeline;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::Backends::Tensor;
using Quorvel::Core::Detect::FaceBox;
using Quorvel::Core::Detect::HairCrop;
using Quorvel::Core::Detect::HairMatte;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::MessageOf;
using QuorvelTest::ScopedSettings;
using QuorvelTest::SolidImage;

namespace {

constexpr int kW = 640, kH = 480;

// The matte of the n-th model run (from 1): a pattern that differs from run to run.
std::vector<float> Matte(size_t run) {
  std::vector<float> m(512 * 512);
  for (size_t i = 0; i < m.size(); ++i) m[i] = float((i * 31 + run * 17) % 101) / 100.0f;
  return m;
}

FaceDetection WithBox(double xMin, double yMin, double size = 0.2) {
  FaceDetection d;
  d.Boxes = std::make_shared<const std::vector<FaceBox>>(
      std::vector<FaceBox>{FaceBox{yMin, xMin, yMin + size, xMin + size, 0.9}});
  return d;
}

struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> hair = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeComputeBackend> gpu;
  explicit Rig(bool withGpu = false) {
    if (withGpu) gpu = std::make_shared<FakeComputeBackend>();
    hair->onRun = [this](auto, int32_t, int32_t) {
      return Tensor({1, 1, 512, 512}, Matte(hair->CallCount()));
    };
  }
  std::unique_ptr<QuorvelPipeline> Make(bool withHair = true) {
    return std::make_unique<QuorvelPipeline>(detector, detector, nullptr, nullptr, nullptr,
                                             withHair ? hair : nullptr, nullptr, gpu);
  }
};

const RgbImage& Frame() {
  static const RgbImage f = SolidImage(kW, kH, 70, 60, 50);
  return f;
}

std::vector<float> RemapOf(size_t run, const HairCrop& crop) {
  return HairMatte::Remap(Matte(run), 512, crop, 512);
}

}  // namespace

TEST(HairMasks, NothingWithoutTheModelOrAFace) {
  ScopedSettings settings;
  const std::vector<float> skin(256 * 256, 0.5f);
  Rig rig;
  auto none = rig.Make(/*withHair=*/false);
  const HairMaskSet a = none->DetectHairMasks(Frame(), WithBox(0.4, 0.4), skin, 256);
  EXPECT_EQ(a.Hair, nullptr);
  EXPECT_FALSE(a.Skin.has_value());
  EXPECT_EQ(a.HairSide, 0);
  EXPECT_EQ(a.SkinSide, 0);
  EXPECT_EQ(none->Hair().frameCount, 0);

  auto p = rig.Make();
  const HairMaskSet b = p->DetectHairMasks(Frame(), FaceDetection::Empty(), skin, 256);
  EXPECT_EQ(b.Hair, nullptr);
  EXPECT_FALSE(b.Skin.has_value());
  EXPECT_EQ(rig.hair->CallCount(), 0u);
}

TEST(HairMasks, FirstCallIsTheRemappedMatte) {
  ScopedSettings settings;
  Rig rig;
  auto p = rig.Make();
  const std::vector<float> skin(256 * 256, 0.5f);
  const FaceDetection det = WithBox(0.4, 0.4);
  const HairMaskSet out = p->DetectHairMasks(Frame(), det, skin, 256);
  ASSERT_EQ(rig.hair->CallCount(), 1u);
  EXPECT_EQ(rig.hair->calls[0].w, 512);
  EXPECT_EQ(rig.hair->calls[0].h, 512);
  // A 0.2 box of 640 x 480 is 128 x 96 pixels: a square of 256 pixels around its centre (0.5, 0.5).
  const HairCrop crop{0.3, 0.5 - 128.0 / 480, 0.4, 256.0 / 480};
  EXPECT_NEAR(p->Hair().roi.X, crop.X, 1e-12);
  EXPECT_NEAR(p->Hair().roi.Y, crop.Y, 1e-12);
  ASSERT_NE(out.Hair, nullptr);
  EXPECT_EQ(*out.Hair, RemapOf(1, p->Hair().roi));
  EXPECT_EQ(out.HairSide, 512);
  ASSERT_TRUE(out.Skin.has_value());
  EXPECT_EQ(out.Skin->data(), skin.data());
  EXPECT_EQ(out.SkinSide, 256);
}

TEST(HairMasks, CadenceRunsTheModelOnEveryThirdCallAndShiftsBetween) {
  ScopedSettings settings{{"QUORVEL_HAIR_CADENCE", "3"}};
  Rig rig(/*withGpu=*/true);
  auto p = rig.Make();
  const FaceDetection det = WithBox(0.4, 0.4);
  // Calls from 1: the model runs on 1 (no mask yet), 3, 6 and 9; the others only shift the mask,
  // with factor 1 so it does not fade.
  const size_t runsAfter[] = {1, 1, 2, 2, 2, 3, 3, 3, 4};
  std::vector<std::vector<double>> ema;
  for (int call = 1; call <= 9; ++call) {
    const size_t before = rig.gpu->Count("MaskEma");
    p->DetectHairMasks(Frame(), det, std::nullopt, 0);
    EXPECT_EQ(rig.hair->CallCount(), runsAfter[call - 1]) << "call " << call;
    if (call == 1) {
      EXPECT_EQ(rig.gpu->Count("MaskEma"), 0u) << "no blend on the first call";
    } else {
      ASSERT_EQ(rig.gpu->Count("MaskEma"), before + 1) << "call " << call;
      const auto& args = rig.gpu->calls.back().args;  // width, height, factor, dx, dy
      const bool modelRun = call % 3 == 0;
      EXPECT_EQ(args, (std::vector<double>{512, 512, modelRun ? 0.85f : 1.0f, 0, 0})) << "call " << call;
    }
  }
  EXPECT_EQ(p->Hair().frameCount, 9);
}

TEST(HairMasks, ShiftOnlyCallsKeepTheMaskOnTheProcessor) {
  ScopedSettings settings{{"QUORVEL_HAIR_CADENCE", "3"}};
  Rig rig;
  auto p = rig.Make();
  const FaceDetection det = WithBox(0.4, 0.4);
  const auto first = *p->DetectHairMasks(Frame(), det, std::nullopt, 0).Hair;
  const auto second = *p->DetectHairMasks(Frame(), det, std::nullopt, 0).Hair;
  EXPECT_EQ(second, first);
  const auto third = *p->DetectHairMasks(Frame(), det, std::nullopt, 0).Hair;
  EXPECT_EQ(rig.hair->CallCount(), 2u);
  // 0.85 of the previous mask and 0.15 of the new one.
  const auto fresh = RemapOf(2, p->Hair().roi);
  for (size_t i : {size_t(0), size_t(512 * 256 + 256), size_t(512 * 300 + 200)}) {
    EXPECT_FLOAT_EQ(third[i], first[i] * 0.85f + fresh[i] * (1 - 0.85f)) << i;
  }
}

TEST(HairMasks, LosingTheFaceClearsTheState) {
  ScopedSettings settings{{"QUORVEL_HAIR_CADENCE", "3"}};
  Rig rig(/*withGpu=*/true);
  auto p = rig.Make();
  p->DetectHairMasks(Frame(), WithBox(0.4, 0.4), std::nullopt, 0);
  const HairMaskSet lost = p->DetectHairMasks(Frame(), FaceDetection::Empty(), std::nullopt, 0);
  EXPECT_EQ(lost.Hair, nullptr);
  EXPECT_EQ(p->Hair().maskPrev, nullptr);
  EXPECT_FALSE(p->Hair().roiValid);
  EXPECT_FALSE(p->Hair().centrePrevValid);
  EXPECT_EQ(p->Hair().frameCount, 1) << "the count is kept";
  // Call 2 of the cadence, yet the model runs, with an unsmoothed crop and no blend with the old mask.
  const FaceDetection moved = WithBox(0.2, 0.3);
  const HairMaskSet back = p->DetectHairMasks(Frame(), moved, std::nullopt, 0);
  EXPECT_EQ(rig.hair->CallCount(), 2u);
  EXPECT_EQ(rig.gpu->Count("MaskEma"), 0u);
  const HairCrop crop = HairMatte::HairRoi(moved.Boxes->front(), kW, kH, 1.0);
  EXPECT_EQ(p->Hair().roi, crop);
  EXPECT_EQ(*back.Hair, RemapOf(2, crop));
}

TEST(HairMasks, TheMaskFollowsTheSmoothedCrop) {
  // The crop follows the face with weight 0.35: a box moved by 5/128 of the width moves the centre by
  // 0.35 * 5/128 * 512 = 7 mask pixels; a move of -3/(0.35 * 512) of the height gives -3.
  ScopedSettings settings;
  Rig rig(/*withGpu=*/true);
  auto p = rig.Make();
  p->DetectHairMasks(Frame(), WithBox(0.4, 0.4), std::nullopt, 0);
  const HairCrop before = p->Hair().roi;
  const double dy = -3 / (0.35 * 512);
  const FaceDetection moved = WithBox(0.4 + 5.0 / 128, 0.4 + dy);
  p->DetectHairMasks(Frame(), moved, std::nullopt, 0);
  const HairCrop fresh = HairMatte::HairRoi(moved.Boxes->front(), kW, kH, 1.0);
  EXPECT_NEAR(p->Hair().roi.X, 0.35 * fresh.X + 0.65 * before.X, 1e-15);
  EXPECT_NEAR(p->Hair().roi.Y, 0.35 * fresh.Y + 0.65 * before.Y, 1e-15);
  ASSERT_EQ(rig.gpu->Count("MaskEma"), 1u);
  EXPECT_EQ(rig.gpu->calls.back().args, (std::vector<double>{512, 512, 0.85f, 7, -3}));
}

TEST(HairMasks, ShiftRoundsHalfToEven) {
  struct Case {
    double pixels;
    int32_t want;
  };
  const Case cases[] = {{0, 0},    {1, 1},     {0.5, 0},  {1.5, 2},   {2.5, 2},
                        {-0.5, 0}, {-1.5, -2}, {0.49, 0}, {700, 512}, {-1e300, -512}};
  for (const auto& c : cases) EXPECT_EQ(QuorvelPipeline::HairShift(c.pixels / 512), c.want) << c.pixels;
  EXPECT_EQ(QuorvelPipeline::HairShift(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(HairMasks, AFaceBoxOfNoSizeGivesAnEmptyMask) {
  // A box without width or height places a crop of no size: the mask is all 0 and the frame goes on,
  // on the processor and with a compute backend.
  ScopedSettings settings;
  for (const bool withGpu : {false, true}) {
    SCOPED_TRACE(withGpu ? "gpu" : "processor");
    Rig rig(withGpu);
    auto p = rig.Make();
    HairMaskSet out;
    ASSERT_NO_THROW(out = p->DetectHairMasks(Frame(), WithBox(0.4, 0.4, 0.0), std::nullopt, 0));
    EXPECT_EQ(p->Hair().roi.W, 0);
    EXPECT_EQ(p->Hair().roi.H, 0);
    ASSERT_NE(out.Hair, nullptr);
    EXPECT_EQ(*out.Hair, std::vector<float>(512 * 512, 0.0f));
    EXPECT_EQ(out.HairSide, 512);
    // The next face blends with that empty mask as with any other.
    ASSERT_NO_THROW(out = p->DetectHairMasks(Frame(), WithBox(0.4, 0.4), std::nullopt, 0));
    ASSERT_NE(out.Hair, nullptr);
    EXPECT_EQ(rig.hair->CallCount(), 2u);
  }
}

TEST(HairMasks, AMatteOfTheWrongLengthFails) {
  ScopedSettings settings;
  Rig rig;
  rig.hair->onRun = nullptr;  // a one-value tensor
  auto p = rig.Make();
  EXPECT_EQ(
      MessageOf<ArgumentError>([&] { p->DetectHairMasks(Frame(), WithBox(0.4, 0.4), std::nullopt, 0); }),
      "matte length 1 != 512x512");
}

TEST(HairMasks, ShiftOnlyCallMovesTheMaskWithTheFaceOnTheProcessor) {
  // As above, the crop centre moves by 7 mask pixels right and 3 up; between model runs the new mask is
  // the previous one read 7 columns to the left and 3 rows below, edges repeated.
  ScopedSettings settings{{"QUORVEL_HAIR_CADENCE", "3"}};
  Rig rig;
  auto p = rig.Make();
  const auto first = *p->DetectHairMasks(Frame(), WithBox(0.4, 0.4), std::nullopt, 0).Hair;
  const FaceDetection moved = WithBox(0.4 + 5.0 / 128, 0.4 - 3 / (0.35 * 512));
  const auto second = *p->DetectHairMasks(Frame(), moved, std::nullopt, 0).Hair;
  EXPECT_EQ(rig.hair->CallCount(), 1u);
  ASSERT_EQ(second.size(), first.size());
  // Points inside the first crop (mask columns 154..358, rows 119..392), where the matte varies.
  struct Case {
    int x, y;
  };
  const Case cases[] = {{200, 200}, {300, 150}, {170, 380}, {355, 250}};
  for (const auto& c : cases) {
    const float want = first[size_t(c.y + 3) * 512 + (c.x - 7)];
    EXPECT_EQ(second[size_t(c.y) * 512 + c.x], want) << c.x << "," << c.y;
    EXPECT_NE(first[size_t(c.y) * 512 + c.x], want) << c.x << "," << c.y << ": a point that shows the shift";
  }
}
