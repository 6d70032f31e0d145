/*
 * Tests the under-eye conceal stage at three levels: the cached canonical under-eye mask, the
 * per-pixel conceal that lifts a masked pixel toward a donor pixel some rows below it, and the
 * pipeline entry ApplyUnderEyeFill. The conceal also returns a lift map, which it blends with the
 * previous frame's map after shifting it by the eye-midpoint motion. The pipeline keeps that map
 * and the midpoint between frames and clears both whenever the stage does not run. Small helpers
 * build frames of grey rows and single-pixel masks. Conceal holds every conceal argument with
 * defaults, so each case changes only what it tests, and Rig wires fake backends into a pipeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/errors/Exceptions.h"
#include "core/pipeline/DeageComposite.h"
#include "core/pipeline/QuorvelPipeline.h"
#include "support/FakeBackends.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using QuorvelTest::FakeComputeBackend;
using QuorvelTest::FakeInferenceBackend;
using QuorvelTest::ScopedSettings;

namespace {

// One grey value per row.
RgbImage Rows(int w, const std::vector<uint8_t>& rowValues) {
  std::vector<uint8_t> px;
  // Each value adds w pixels of that grey in all three channels, so row y is rowValues[y] and the
  // height is the number of values.
  for (uint8_t v : rowValues) px.insert(px.end(), size_t(w) * 3, v);
  return RgbImage(w, int(rowValues.size()), std::move(px));
}

std::vector<float> MaskAt(int w, int h, std::initializer_list<std::pair<int, int>> points) {
  // Points are written without bounds checks, so each (x, y) must lie inside w x h.
  std::vector<float> m(size_t(w) * h, 0.0f);
  for (auto [x, y] : points) m[size_t(y) * w + x] = 1.0f;
  return m;
}

struct Conceal {
  // With these defaults a pixel 20 below its donor at luma 100 lifts by 14 * 20 / 100 = 2.8, which
  // is capped at 96 / 100 = 0.96; the floor ramp is 1 above luma 60; down = 1 takes the donor from
  // the next row; the two sigmas of 0 leave the donor and the map unblurred.
  double amount = 1, gain = 14, donorSigma = 0, cap = 96, floor = 20, ramp = 40, mapSigma = 0;
  int down = 1;
  // An empty previous map or an ema of 0 makes the lift map this frame's alone; dx and dy shift
  // the previous map before it is blended.
  MaskArray previous;
  double ema = 0;
  int dx = 0, dy = 0;

  // Forwards the fields in declaration order and returns the output image and this frame's lift
  // map.
  std::pair<RgbImage, MaskArray> Run(const RgbImage& img, const std::vector<float>& mask) const {
    return DeageComposite::ApplyUnderEyeConceal(img, mask, amount, gain, donorSigma, cap, floor, ramp,
                                                mapSigma, nullptr, down, previous, ema, dx, dy);
  }
};

}  // namespace

// Around the centre at (98, 142) the mask is 1 while q < 0.65 and then falls as (1 - q) / 0.35 to
// 0 at q = 1; the radii are 27 across and 21 down, and at 512 every position and radius doubles.
TEST(UnderEyeMask, EllipsesForDim256And512) {
  ScopedSettings s;
  const MaskArray m = DeageComposite::UnderEyeMask(256);
  ASSERT_EQ(m->size(), 256u * 256);
  auto at = [&](const MaskArray& a, int dim, int x, int y) { return (*a)[size_t(y) * dim + x]; };
  EXPECT_EQ(at(m, 256, 98, 142), 1.0f);
  EXPECT_EQ(at(m, 256, 158, 142), 1.0f);
  EXPECT_EQ(at(m, 256, 98, 142 + 13), 1.0f);                                 // q = 13/21 < 0.65
  // q = 22/27 = 0.815 is past 0.65, so the value is (1 - 0.815) / 0.35 = 0.53.
  EXPECT_FLOAT_EQ(at(m, 256, 98 + 22, 142), float((1 - 22.0 / 27) / 0.35));  // on the slope
  EXPECT_EQ(at(m, 256, 98 + 27, 142), 0.0f);                                 // the edge
  EXPECT_EQ(at(m, 256, 98, 142 + 21), 0.0f);
  // Column 128 is 30 from both centres, which is beyond the 27-pixel radius, so neither ellipse
  // reaches it.
  EXPECT_EQ(at(m, 256, 128, 142), 0.0f);  // between the eyes: no overlap
  EXPECT_EQ(at(m, 256, 98, 100), 0.0f);

  const MaskArray big = DeageComposite::UnderEyeMask(512);
  EXPECT_EQ(at(big, 512, 196, 284), 1.0f);
  EXPECT_FLOAT_EQ(at(big, 512, 196 + 44, 284), float((1 - 44.0 / 54) / 0.35));
  EXPECT_EQ(at(big, 512, 196 + 54, 284), 0.0f);
  // 316 is the right centre 158 doubled and 42 is the doubled vertical radius, so this is the
  // lower edge.
  EXPECT_EQ(at(big, 512, 316, 284 + 42), 0.0f);
}

TEST(UnderEyeMask, CachedPerSizeAndEllipseSettings) {
  ScopedSettings s;
  const MaskArray a = DeageComposite::UnderEyeMask(64);
  // EXPECT_EQ on shared pointers compares the pointers, so a repeated size returns the very same
  // cached array.
  EXPECT_EQ(DeageComposite::UnderEyeMask(64), a);
  s.Set("QUORVEL_UE_CY", "150");
  const MaskArray b = DeageComposite::UnderEyeMask(64);
  EXPECT_NE(b, a);
  EXPECT_NE(*b, *a);
  // A rejected value falls back to the default, so the default entry's pointer comes back rather
  // than a new build.
  s.Set("QUORVEL_UE_CY", "-3");  // not accepted: the default entry again
  EXPECT_EQ(DeageComposite::UnderEyeMask(64), a);
  EXPECT_THROW(DeageComposite::UnderEyeMask(0), ArgumentOutOfRangeError);
}

TEST(UnderEyeMask, ConcurrentFirstUsesAgree) {
  ScopedSettings s{{"QUORVEL_UE_RX", "31"}};
  MaskArray a, b;
  std::thread t1([&] { a = DeageComposite::UnderEyeMask(96); });
  std::thread t2([&] { b = DeageComposite::UnderEyeMask(96); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Contents are compared, not pointers, so the race may either share one entry or build two equal
  // ones.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(DeageComposite::UnderEyeMask(96)->size(), 96u * 96);
}

TEST(UnderEyeConceal, LiftFollowsDarknessFloorAndCap) {
  // Row 0 is the pixel, row 1 its donor (one row down); only row 0 is masked.
  struct Case {
    uint8_t pixel, donor;
    double amount, floor, want;
  };
  // Amount 0.5 with pixel 80 gives 0.48, half the cap, not a cap on 1.4: the amount scales the
  // lift after the cap. Pixel 40 gives 0.96 * (40 - 20) / 40 = 0.48.
  const Case cases[] = {
      {80, 100, 1, 20, 0.96},    // 14 * 20 / 100 = 2.8, capped at 96 %
      {40, 100, 1, 20, 0.48},    // halfway up the floor ramp
      {20, 100, 1, 20, 0.0},     // at the floor
      {10, 100, 1, 20, 0.0},     // below it
      {99, 100, 1, 20, 0.14},    // 14 * 1 / 100
      {100, 100, 1, 20, 0.0},    // donor not brighter
      {120, 100, 1, 20, 0.0},    // donor darker
      {80, 100, 0.5, 20, 0.48},  // the amount scales the lift
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.pixel) << " under " << int(c.donor) << " amount " << c.amount);
    Conceal k;
    k.amount = c.amount;
    k.floor = c.floor;
    const RgbImage img = Rows(1, {c.pixel, c.donor});
    auto [out, map] = k.Run(img, MaskAt(1, 2, {{0, 0}}));
    ASSERT_EQ(map->size(), 2u);
    EXPECT_NEAR((*map)[0], c.want, 1e-6);
    EXPECT_EQ((*map)[1], 0.0f);
    // The pixel moves toward its donor by the lift fraction, for example 80 + 20 * 0.96 = 99.2,
    // which becomes 99; nearbyint rounds ties to even under the default rounding mode.
    const double moved = c.pixel + (c.donor - c.pixel) * double((*map)[0]);
    EXPECT_EQ(out.Bytes()[0], uint8_t(std::nearbyint(moved)));
    // The donor row is unmasked, so it keeps its byte.
    EXPECT_EQ(out.Bytes()[3], c.donor);
  }
}

TEST(UnderEyeConceal, DarkDonorDividesByOne) {
  // Donor (0, 1, 0) has luma 0.587; the pixel is black. With the floor below 0 the ramp is 1.
  std::vector<uint8_t> px{0, 0, 0, 0, 1, 0};
  Conceal k;
  k.gain = 1;
  k.floor = -40;
  auto [out, map] = k.Run(RgbImage(1, 2, std::move(px)), MaskAt(1, 2, {{0, 0}}));
  // Expecting 0.587 rather than 1 shows that the darkness 0.587 is divided by 1, not by the donor
  // luma itself; the floor of -40 makes the ramp (0 + 40) / 40 = 1 for a black pixel.
  EXPECT_NEAR((*map)[0], 0.587, 1e-6);
}

TEST(UnderEyeConceal, EmptyMaskCopiesAndHandsBackThePreviousMap) {
  const RgbImage img = Rows(4, {80, 100});
  // Values of exactly 0.001 count as unmasked, so the whole mask is empty.
  const std::vector<float> mask(8, 0.001f);  // not above 0.001
  Conceal k;
  auto [out, map] = k.Run(img, mask);
  EXPECT_FALSE(out.SameAs(img));
  EXPECT_EQ(*out.Pixels(), *img.Pixels());
  // With no previous map, an empty mask yields a zero map of frame size.
  EXPECT_EQ(*map, std::vector<float>(8, 0.0f));

  // Given a previous map, the same pointer is handed back untouched, whatever its size.
  k.previous = std::make_shared<const std::vector<float>>(3, 0.25f);  // even of another size
  auto [out2, map2] = k.Run(img, mask);
  EXPECT_EQ(map2, k.previous);
}

TEST(UnderEyeConceal, AveragesWithThePreviousMapShiftedInsideTheRegion) {
  // 20 x 3 frame: row 1 (luma 80) lies over a brighter row 2 (100), so it lifts by 0.96 inside the region.
  const int W = 20;
  const RgbImage img = Rows(W, {80, 80, 100});
  const auto mask = MaskAt(W, 3, {{10, 1}});
  std::vector<float> prev(size_t(W) * 3);
  // Each entry is its own index / 100, so the expected values show exactly which previous position
  // was read after the shift.
  for (size_t i = 0; i < prev.size(); ++i) prev[i] = float(i) / 100;

  Conceal k;
  k.previous = std::make_shared<const std::vector<float>>(prev);
  k.ema = 0.5;
  k.dx = 1;
  auto [out, map] = k.Run(img, mask);
  // Region: columns 10 -+ 5 (pad = ceil(3 * 1) + 2), all rows.
  auto want = [&](int x, int y) {
    // The lift is computed across the whole region of row 1, not just at the masked pixel; the
    // mask gates only which pixel moves.
    const double cur = (y == 1 && x >= 5 && x <= 15) ? 0.96 : 0.0;
    // Outside the region the previous map is ignored, so the map there is this frame's lift of 0.
    if (x < 5 || x > 15) return cur;
    // With dx = 1, column x reads the previous map at x - 1, clamped to column 0; the result is
    // then weighted half and half with this frame's lift.
    return prev[size_t(y) * W + std::max(x - 1, 0)] * 0.5 + cur * 0.5;
  };
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < W; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_NEAR((*map)[size_t(y) * W + x], want(x, y), 1e-6);
    }
  }
  // Only the masked pixel moves: 80 + 20 * (0.29 * 0.5 + 0.48) = 92.5, rounded to even.
  EXPECT_EQ(out.Bytes()[(1 * W + 10) * 3], 92);
  // Column 11 has a nonzero map value but is unmasked, so it stays at 80.
  EXPECT_EQ(out.Bytes()[(1 * W + 11) * 3], 80);

  // No weight, or a previous map of another size: this frame's map alone.
  for (auto setUp :
       {+[](Conceal& c) { c.ema = 0; },
        +[](Conceal& c) { c.previous = std::make_shared<const std::vector<float>>(59, 1.0f); }}) {
    // Copies k so previous, ema and dx carry over and each setup changes just one of them.
    Conceal alone = k;
    setUp(alone);
    auto [o, m] = alone.Run(img, mask);
    // 0.96 is the unblended lift, proving that the previous map was ignored.
    EXPECT_NEAR((*m)[1 * W + 10], 0.96, 1e-6);
    EXPECT_EQ((*m)[0], 0.0f);
  }
}

TEST(UnderEyeConceal, ShortMaskFailsAsAnIndexError) {
  Conceal k;
  // A 4 x 2 frame needs 8 mask values; 7 makes the conceal throw IndexOutOfRangeError.
  EXPECT_THROW(k.Run(Rows(4, {80, 100}), std::vector<float>(7, 1.0f)), IndexOutOfRangeError);
}

// ---------------------------------------------------------------------------------------------------------
// The stage entry, with a crafted face: irises at (50, 40) and (78, 40) in a 128 x 96 frame, canonical 64.

namespace {

Detect::FaceDetection Face(double shift = 0) {
  // 1434 floats are 478 points of x, y, z; only points 468..477 are set, at the two iris
  // positions, and every other point stays 0.
  std::vector<float> mesh(1434, 0.0f);
  // The comma operator writes x and y of one point in a single statement.
  for (int p = 468; p <= 472; ++p) mesh[3 * p] = float(50 + shift), mesh[3 * p + 1] = 40;
  for (int p = 473; p <= 477; ++p) mesh[3 * p] = float(78 + shift), mesh[3 * p + 1] = 40;
  Detect::FaceDetection det;
  det.Mesh = std::make_shared<const std::vector<float>>(std::move(mesh));
  det.MeshRoi = {0, 0, 256, 256};
  return det;
}

// Dark band under the eyes, brighter skin below it.
RgbImage Portrait(int w = 128, int h = 96, uint8_t dark = 70) {
  std::vector<uint8_t> rows;
  // Rows 44..51 form the dark band just below the irises at y 40, with brighter 110 rows under
  // them to act as donors.
  for (int y = 0; y < h; ++y) rows.push_back(y >= 44 && y < 52 ? dark : 110);
  return Rows(w, rows);
}

struct Rig {
  std::shared_ptr<FakeInferenceBackend> detector = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeInferenceBackend> mesh = std::make_shared<FakeInferenceBackend>();
  std::shared_ptr<FakeComputeBackend> gpu = std::make_shared<FakeComputeBackend>();
  Rig() {
    // This detector output gives ProcessFrame no face, which
    // PipelineClearsTheStateWhenTheStageDoesNotRun relies on.
    detector->onRunMulti = [](auto, int32_t, int32_t, auto) { return QuorvelTest::BlazeFaceOutputs(false); };
  }
  std::unique_ptr<QuorvelPipeline> Make(bool withGpu = false) {
    // The same fake detector fills both of the first two slots; the compute backend is passed only
    // when withGpu is set.
    return std::make_unique<QuorvelPipeline>(detector, detector, mesh, nullptr, nullptr, nullptr, nullptr,
                                             withGpu ? gpu : nullptr);
  }
};

ParameterBundle UnderEyeOnly(double v) {
  ParameterBundle b;
  b.UnderEye = v;
  return b;
}

}  // namespace

TEST(UnderEyeFill, SmallAmountsReturnTheInputAndClearTheState) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
  Rig rig;
  auto p = rig.Make();
  const RgbImage img = Portrait();
  const RgbImage lifted = p->ApplyUnderEyeFill(img, Face(), 1.0);
  EXPECT_NE(*lifted.Pixels(), *img.Pixels());
  ASSERT_NE(p->UnderEye().liftMap, nullptr);
  EXPECT_TRUE(p->UnderEye().prevMidValid);
  // The midpoint of irises 50 and 78 is 64.
  EXPECT_DOUBLE_EQ(p->UnderEye().prevMidX, 64);
  EXPECT_DOUBLE_EQ(p->UnderEye().prevMidY, 40);

  // A tiny positive amount behaves like zero: the same image object comes back and the state is
  // reset.
  for (double amount : {0.0, -2.0, 1e-9}) {
    EXPECT_TRUE(p->ApplyUnderEyeFill(img, Face(), amount).SameAs(img));
    EXPECT_EQ(p->UnderEye().liftMap, nullptr);
    EXPECT_FALSE(p->UnderEye().prevMidValid);
    EXPECT_EQ(p->UnderEye().prevMidX, 0);
  }

  // Amounts above 1 act as 1.
  Rig other;
  auto q = other.Make();
  // A fresh pipeline is used, so there is no previous map; equal pixels therefore show that 2.0 is
  // clamped to 1.
  EXPECT_EQ(*q->ApplyUnderEyeFill(img, Face(), 2.0).Pixels(), *lifted.Pixels());
}

TEST(UnderEyeFill, SecondFrameAveragesAndTheTemporalSwitchTurnsItOff) {
  const RgbImage first = Portrait(128, 96, 70);
  // Luma 105 under 110 lifts by 14 * 5 / 110 = 0.64, below the 0.96 cap, so averaging with the
  // first map changes values.
  const RgbImage second = Portrait(128, 96, 105);  // a lift below the cap
  // Each run builds its own rig and settings, so state never leaks between the runs.
  auto run = [&](const char* ema, bool twoFrames) {
    ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
    if (ema) s.Set("QUORVEL_UE_TEMPORAL_EMA", ema);
    Rig rig;
    auto p = rig.Make();
    if (twoFrames) p->ApplyUnderEyeFill(first, Face(), 1.0);
    p->ApplyUnderEyeFill(second, Face(), 1.0);
    return *p->UnderEye().liftMap;
  };
  const auto alone = run(nullptr, false);
  EXPECT_NE(run(nullptr, true), alone);  // averaged with the first frame's map
  EXPECT_NE(run("00", true), alone);
  // Only the setting "0" switches averaging off; "00" still averages.
  EXPECT_EQ(run("0", true), alone);  // every frame stands alone
}

TEST(UnderEyeFill, ChangeOfFrameSizeRestartsTheAverage) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
  const RgbImage small = Portrait(112, 96, 60);
  const RgbImage big = Portrait(128, 96, 105);
  Rig a, b;
  auto p = a.Make();
  p->ApplyUnderEyeFill(small, Face(), 1.0);
  // Widths 112 and 128 give maps of different sizes, so the previous map is dropped and the result
  // matches a fresh pipeline's.
  const RgbImage resized = p->ApplyUnderEyeFill(big, Face(), 1.0);
  auto fresh = b.Make();
  const RgbImage alone = fresh->ApplyUnderEyeFill(big, Face(), 1.0);
  EXPECT_EQ(*p->UnderEye().liftMap, *fresh->UnderEye().liftMap);
  EXPECT_EQ(*resized.Pixels(), *alone.Pixels());
  EXPECT_EQ(p->UnderEye().liftMap->size(), 128u * 96);
}

TEST(UnderEyeFill, MidpointMotionShiftsThePreviousMap) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
  Rig rig;
  auto p = rig.Make();
  const RgbImage img = Portrait();
  p->ApplyUnderEyeFill(img, Face(), 1.0);
  const MaskArray firstMap = p->UnderEye().liftMap;
  ParameterBundle off;
  off.Enabled = false;
  // The disabled frame only advances the frame index, so the smoothed iris centres lag behind the
  // shifted face and the test reads them back.
  p->ProcessFrame(img, off);  // next frame index: the iris smoothing advances
  const RgbImage out = p->ApplyUnderEyeFill(img, Face(20), 1.0);

  // The same call by hand: donor offset, sigma and shift from the smoothed centres.
  const IrisCentres c = p->Deage().irisCache;
  const double mid = (c.x1 + c.x2) * 0.5;
  EXPECT_DOUBLE_EQ(p->UnderEye().prevMidX, mid);
  // The shift is the rounded motion of the midpoint from the first frame's 64.
  const int dx = int(std::nearbyint(mid - 64));
  ASSERT_GT(dx, 0);
  const double e = std::abs(c.x2 - c.x1);
  const auto mF = QuorvelPipeline::WarpMaskToFrame(*DeageComposite::UnderEyeMask(64),
                                                   p->YoungerTransform(c.x1, c.y1, c.x2, c.y2), 128, 96);
  auto [want, wantMap] =
      DeageComposite::ApplyUnderEyeConceal(img, mF, 1, 14, e * 0.276789244760775, 96, 20, 40, 6, nullptr,
                                           int(std::nearbyint(e * 0.3)), firstMap, 0.5, dx, 0);
  EXPECT_EQ(*p->UnderEye().liftMap, *wantMap);
  EXPECT_EQ(*out.Pixels(), *want.Pixels());
}

TEST(UnderEyeFill, PipelineClearsTheStateWhenTheStageDoesNotRun) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
  Rig rig;
  auto p = rig.Make();
  p->ApplyUnderEyeFill(Portrait(), Face(), 1.0);
  ASSERT_NE(p->UnderEye().liftMap, nullptr);
  p->ProcessFrame(Portrait(), UnderEyeOnly(0.5));  // no face is found
  EXPECT_EQ(p->UnderEye().liftMap, nullptr);
  EXPECT_FALSE(p->UnderEye().prevMidValid);
}

TEST(UnderEyeFill, GpuPathRunsTheValleyLayerOverTheUnderEyeMask) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}, {"QUORVEL_UE_GPU", "1"}};
  Rig rig;
  auto p = rig.Make(true);
  const RgbImage img = Portrait();
  p->ApplyUnderEyeFill(img, Face(), 0.5);
  ASSERT_EQ(rig.gpu->Count("DeageFinish"), 1u);
  const auto& args = rig.gpu->calls.back().args;
  // w, h, dim, a, b, c, d, tx, ty, then gain, lumaSigma, cap, floor, range, corrSigma, broad, broadK, k,
  // sharpSigma.
  EXPECT_EQ(args[2], 64);
  EXPECT_EQ(std::vector<double>(args.begin() + 9, args.end()),
            (std::vector<double>{7, 35, 96, 20, 40, 6, 0, 1, 0, 1.4}));
  EXPECT_EQ(p->UnderEye().liftMap, nullptr);  // the GPU path keeps no map
  EXPECT_FALSE(p->UnderEye().prevMidValid);
}

TEST(UnderEyeFill, GpuPathWithNothingToDoReturnsTheFrame) {
  for (const auto& [name, value] : {std::pair{"QUORVEL_UE_MAX", "0"}, std::pair{"QUORVEL_UE_SIGMA", "0"}}) {
    SCOPED_TRACE(name);
    // A cap of 0 or a sigma of 0 leaves nothing to lift, so the frame object returns and no GPU
    // call is made.
    ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}, {"QUORVEL_UE_GPU", "1"}, {name, value}};
    Rig rig;
    auto p = rig.Make(true);
    const RgbImage img = Portrait();
    EXPECT_TRUE(p->ApplyUnderEyeFill(img, Face(), 1.0).SameAs(img));
    EXPECT_EQ(rig.gpu->Count("DeageFinish"), 0u);
  }
}

TEST(UnderEyeFill, ProcessorPathUsesTheBackendForWarpAndBlurs) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}, {"QUORVEL_UE_GPU", "true"}};
  Rig rig;
  // All 255 bytes make the warped mask 1 everywhere.
  rig.gpu->bytesResult = [](const std::string&, size_t n) { return std::vector<uint8_t>(n, 255); };  // mask 1
  auto p = rig.Make(true);
  p->ApplyUnderEyeFill(Portrait(), Face(), 1.0);
  // This setting value selects the processor path, yet the warp and the blurs still go to the
  // backend.
  EXPECT_EQ(rig.gpu->Count("DeageFinish"), 0u);
  EXPECT_EQ(rig.gpu->Count("AffineWarp"), 1u);
  // Three donor channels and the lift map; eye distance 28: donor sigma 28 * 0.2767...
  ASSERT_EQ(rig.gpu->Count("GaussianBlur"), 4u);
  // calls[0] is the warp, so calls[1] is the first donor blur and calls[4] is the lift-map blur
  // with sigma 6.
  EXPECT_NEAR(rig.gpu->calls[1].args[3], 28 * 0.276789244760775, 1e-9);
  EXPECT_EQ(rig.gpu->calls[4].args[3], 6);
}

TEST(UnderEyeFill, BlankMeshFailsWithAClearError) {
  ScopedSettings s{{"QUORVEL_YOUNGER_DIM", "64"}};
  Rig rig;
  auto p = rig.Make();
  Detect::FaceDetection blank = Face();
  // An all-zero mesh puts both irises at the origin, and the stage refuses it with
  // InvalidOperationError.
  blank.Mesh = std::make_shared<const std::vector<float>>(1434, 0.0f);
  EXPECT_THROW(p->ApplyUnderEyeFill(Portrait(), blank, 1.0), InvalidOperationError);
}
