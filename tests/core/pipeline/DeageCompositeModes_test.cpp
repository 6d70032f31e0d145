/*
 * Checks the de-age composite modes (lowpass, frequency swap in one or two bands, smooth and model
 * gains, detail transfer, residual-band boost) and the DarkFloor curve. Most tests use constant
 * images, where every blur is a no-op and each mode reduces to a closed form. The StepEdges tests
 * rebuild each mode's formula over the same Blur planes, so blur sigmas and band clamps are
 * checked pixel by pixel. Backend tests use FakeComputeBackend to check the blur calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/pipeline/DeageComposite.h"
#include "support/FakeBackends.h"
#include "support/Images.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using QuorvelTest::FakeComputeBackend;

namespace {

// Every image defaults to 9 × 7 pixels; ExpectEverywhere checks that size.
constexpr int W = 9, H = 7;

RgbImage Constant(uint8_t r, uint8_t g, uint8_t b, int w = W, int h = H) {
  return QuorvelTest::SolidImage(w, h, r, g, b);
}

// Rec. 601 luma weights, used to rebuild each mode's brightness terms.
double Luma(double r, double g, double b) {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

uint8_t Byte(double v) {
  return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Every pixel of img equals (r, g, b).
void ExpectEverywhere(const RgbImage& img, uint8_t r, uint8_t g, uint8_t b, const char* what) {
  // A size mismatch stops the test here rather than reading past the end.
  ASSERT_EQ(img.Bytes().size(), size_t(W) * H * 3) << what;
  for (size_t i = 0; i < img.Bytes().size(); i += 3) {
    ASSERT_EQ(img.Bytes()[i], r) << what << " at " << i / 3;
    ASSERT_EQ(img.Bytes()[i + 1], g) << what << " at " << i / 3;
    ASSERT_EQ(img.Bytes()[i + 2], b) << what << " at " << i / 3;
  }
}

const std::vector<float> kMask(W* H, 0.8f);
// double(0.8f) is the float mask value widened, not exactly 0.8. Using it keeps the expected bytes
// equal to what a float mask times t gives.
const double kMt = double(0.8f) * 0.5;  // mask * t of every test below

}  // namespace

TEST(DarkFloor, Table) {
  // Below luma 130 the floor is the given value, from 210 up it is 1, and between it rises
  // linearly. For example, at 150: 0.85 + (20 / 80) × 0.15 = 0.8875.
  const std::pair<double, double> rows[] = {{0, 0.85},    {100, 0.85}, {130, 0.85}, {150, 0.8875},
                                            {170, 0.925}, {210, 1.0},  {255, 1.0}};
  for (const auto& [luma, floor] : rows)
    EXPECT_DOUBLE_EQ(DeageComposite::DarkFloor(luma, 0.85), floor) << luma;
  EXPECT_DOUBLE_EQ(DeageComposite::DarkFloor(100, 0.5), 0.5);
  // With a floor of 0.5, luma 170 lies half way up the ramp: 0.5 + 0.5 × 0.5.
  EXPECT_DOUBLE_EQ(DeageComposite::DarkFloor(170, 0.5), 0.75);
}

TEST(ApplyLowpass, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(100, 120, 140);
  // The residual per channel matches deaged − aligned − bias: 160 − 130 − 4 = 26, 90 − 130 + 6 =
  // −34, 141 − 130 − 0.5 = 10.5.
  const RgbImage out = DeageComposite::ApplyLowpass(src, Constant(160, 90, 141), Constant(130, 130, 130),
                                                    kMask, std::vector<double>{4, -6, 0.5}, 0.5, 3.0);
  // residual (26, -34, 10.5) times 0.4
  ExpectEverywhere(out, Byte(100 + kMt * 26), Byte(120 - kMt * 34), Byte(140 + kMt * 10.5), "lowpass");
  // t = 0 must leave every byte as in the source.
  const RgbImage none = DeageComposite::ApplyLowpass(src, Constant(160, 90, 141), Constant(130, 130, 130),
                                                     kMask, std::vector<double>{4, -6, 0.5}, 0.0, 3.0);
  ExpectEverywhere(none, 100, 120, 140, "t = 0");
}

TEST(ApplyLowpass, TinySigmaMatchesThePlainCompositeWithinOneStep) {
  std::vector<uint8_t> s(size_t(W) * H * 3), d(s.size()), a(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Modular patterns give bytes that change from one byte to the next, so every blur would
    // matter at a normal sigma.
    s[i] = uint8_t(i * 37 % 256);
    d[i] = uint8_t(i * 11 % 256);
    a[i] = uint8_t(i * 5 % 200);
  }
  const RgbImage src(W, H, s), deaged(W, H, d), aligned(W, H, a);
  const std::vector<double> bias{1.5, -2, 0};
  // At sigma 0.05 the lowpass blur barely spreads, so the result may differ from plain Apply only
  // by rounding.
  const RgbImage low = DeageComposite::ApplyLowpass(src, deaged, aligned, kMask, bias, 0.5, 0.05);
  const RgbImage plain = DeageComposite::Apply(src, deaged, aligned, kMask, bias, 0.5);
  for (size_t i = 0; i < s.size(); ++i) EXPECT_LE(std::abs(low.Bytes()[i] - plain.Bytes()[i]), 1) << i;
}

TEST(ApplyFreqSwap, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(100, 120, 140);
  const RgbImage deaged = Constant(150, 160, 170);
  // lS is about 116.3 and lD about 158.15.
  const double lS = Luma(100, 120, 140), lD = Luma(150, 160, 170);
  // Gain 1: A = 1, e = deaged (the source detail is 0 on constant images).
  ExpectEverywhere(DeageComposite::ApplyFreqSwap(src, deaged, kMask, 0.5, 2.0, 12, 1, false, 0.85),
                   Byte(100 + 50 * kMt), Byte(120 + 40 * kMt), Byte(140 + 30 * kMt), "gain 1");
  // Gain 2: A = (lD - lS) / lD + 1.
  const double A = (lD - lS) * (2 - 1) / lD + 1;
  ExpectEverywhere(DeageComposite::ApplyFreqSwap(src, deaged, kMask, 0.5, 2.0, 12, 2, false, 0.85),
                   Byte(100 + (150 * A - 100) * kMt), Byte(120 + (160 * A - 120) * kMt),
                   Byte(140 + (170 * A - 140) * kMt), "gain 2");
  // Lock: the source scaled by luma(e) / luma(src).
  const double M = lD / lS;
  ExpectEverywhere(DeageComposite::ApplyFreqSwap(src, deaged, kMask, 0.5, 2.0, 12, 1, true, 0.85),
                   Byte(100 + (100 * M - 100) * kMt), Byte(120 + (120 * M - 120) * kMt),
                   Byte(140 + (140 * M - 140) * kMt), "lock");
}

TEST(ApplyFreqSwap, LockRaisesDarkeningToTheFloorAndKeepsBlackBlack) {
  // A darker de-aged face: the ratio 0.5 is raised to the floor 0.85 (source luma below 130).
  const RgbImage src = Constant(80, 80, 80);
  const RgbImage out =
      DeageComposite::ApplyFreqSwap(src, Constant(40, 40, 40), kMask, 0.5, 2.0, 12, 1, true, 0.85);
  ExpectEverywhere(out, Byte(80 + (80 * 0.85 - 80) * kMt), Byte(80 + (80 * 0.85 - 80) * kMt),
                   Byte(80 + (80 * 0.85 - 80) * kMt), "floor");
  // Whatever ratio a black pixel gets, scaling 0 leaves 0.
  ExpectEverywhere(DeageComposite::ApplyFreqSwap(Constant(0, 0, 0), Constant(200, 200, 200), kMask, 1.0, 2.0,
                                                 12, 1, true, 0.85),
                   0, 0, 0, "black");
}

TEST(ApplyFreqSwap, LargeClampKeepsTheFramesDetailOnTheDeagedLowBand) {
  // One bright source pixel: with gain 1, no lock and a clamp that never bites, e = gL + (src - sL).
  std::vector<uint8_t> s(size_t(W) * H * 3, 100);
  // The red byte of pixel (4, 3) only.
  s[(3 * W + 4) * 3] = 180;
  const RgbImage src(W, H, s);
  const RgbImage deaged = Constant(150, 150, 150);
  const std::vector<float> full(W * H, 1.0f);
  // The de-aged face is constant, so its low band is 150 everywhere. Only the source's own detail,
  // s − sL, varies.
  const RgbImage out = DeageComposite::ApplyFreqSwap(src, deaged, full, 1.0, 1.5, 1000, 1, false, 0.85);
  const auto sL = DeageComposite::Blur(src.Bytes(), W, H, 1.5);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(out.Bytes()[i], Byte(150 + (s[i] - double(sL[i])))) << i;
  // A clamp of 2 limits that detail.
  const RgbImage clamped = DeageComposite::ApplyFreqSwap(src, deaged, full, 1.0, 1.5, 2, 1, false, 0.85);
  for (size_t i = 0; i < s.size(); ++i) {
    // The same detail, clamped to ±2 before it is added.
    ASSERT_EQ(clamped.Bytes()[i], Byte(150 + std::clamp(s[i] - double(sL[i]), -2.0, 2.0))) << i;
  }
}

TEST(ApplyFreqSwapTwoBand, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(100, 120, 140);
  ExpectEverywhere(
      DeageComposite::ApplyFreqSwapTwoBand(src, Constant(90, 200, 141), kMask, 0.5, 6, 2, 4, 25, false, 0.85),
      Byte(100 - 10 * kMt), Byte(120 + 80 * kMt), Byte(140 + 1 * kMt), "two band");
  // Locked: the brightness ratio only, floored at 0.85 for this dark source.
  const double M = std::max(Luma(60, 60, 60) / Luma(100, 120, 140), 0.85);
  ExpectEverywhere(
      DeageComposite::ApplyFreqSwapTwoBand(src, Constant(60, 60, 60), kMask, 0.5, 6, 2, 4, 25, true, 0.85),
      Byte(100 + (100 * M - 100) * kMt), Byte(120 + (120 * M - 120) * kMt), Byte(140 + (140 * M - 140) * kMt),
      "two band locked");
}

// Step edges, where each blur's sigma and each band's clamp show: the expected values follow the modes'
// formulas over the shared Blur planes at the sigmas each step names.
struct StepEdges {
  // The source steps at column 4 and the de-aged face at column 6. The edges do not line up, so
  // the de-aged low band and the source detail both vary over columns near 3 to 7.
  RgbImage src = Edge(4, {60, 90, 30}, {200, 170, 230});
  RgbImage deaged = Edge(6, {120, 100, 80}, {180, 220, 140});
  std::vector<float> mask = std::vector<float>(W * H, 1.0f);
  // Pixels in columns left of at take left, the others take right, on every row.
  static RgbImage Edge(int at, std::array<uint8_t, 3> left, std::array<uint8_t, 3> right) {
    std::vector<uint8_t> p(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) p[(size_t(y) * W + x) * 3 + c] = x < at ? left[c] : right[c];
    return RgbImage(W, H, std::move(p));
  }
  std::vector<float> Blurred(const RgbImage& img, double sigma) const {
    // The same Blur the modes are expected to use, at the sigma the test names.
    return DeageComposite::Blur(img.Bytes(), W, H, sigma);
  }
};

double LumaOf(const std::vector<float>& plane, size_t i) {
  // i is the index of a pixel's red byte in an interleaved RGB plane.
  return Luma(plane[i], plane[i + 1], plane[i + 2]);
}

TEST(ApplyFreqSwap, StepEdgesWithGainAndLock) {
  const StepEdges e;
  const double sigma = 1.2, clamp = 9, gain = 1.6, t = 0.75;
  const auto gL = e.Blurred(e.deaged, sigma), sL = e.Blurred(e.src, sigma);
  // The gain term uses broad blurs at three times sigma, distinct from the low band at sigma.
  const auto gB = e.Blurred(e.deaged, 3 * sigma), sB = e.Blurred(e.src, 3 * sigma);
  const auto s = e.src.Bytes();
  for (bool lock : {false, true}) {
    const RgbImage out =
        DeageComposite::ApplyFreqSwap(e.src, e.deaged, e.mask, t, sigma, clamp, gain, lock, 0.85);
    for (size_t i = 0; i < s.size(); i += 3) {
      // A ties the gain to how much brighter the de-aged broad band is than the source's. A gain
      // of 1 makes A = 1.
      const double A = (LumaOf(gB, i) - LumaOf(sB, i)) * (gain - 1) / LumaOf(gB, i) + 1;
      double mixed[3];
      for (size_t c = 0; c < 3; ++c)
        mixed[c] = gL[i + c] * A + std::clamp(s[i + c] - double(sL[i + c]), -clamp, clamp);
      if (lock) {
        const double ls = Luma(s[i], s[i + 1], s[i + 2]);
        const double M =
            std::max(Luma(mixed[0], mixed[1], mixed[2]) / ls, DeageComposite::DarkFloor(ls, 0.85));
        for (size_t c = 0; c < 3; ++c) mixed[c] = s[i + c] * M;
      }
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(out.Bytes()[i + c], Byte(s[i + c] + (mixed[c] - s[i + c]) * (1.0 * t)))
            << "lock " << lock << " at " << i / 3 << " channel " << c;
    }
  }
}

TEST(ApplyFreqSwapTwoBand, StepEdgesKeepEachBandWithinItsOwnClamp) {
  const StepEdges e;
  const double coarse = 2.5, fine = 0.8, clampMid = 4, clampFine = 20, t = 0.75;
  const auto gC = e.Blurred(e.deaged, coarse), sC = e.Blurred(e.src, coarse), sF = e.Blurred(e.src, fine);
  const auto s = e.src.Bytes();
  const RgbImage out = DeageComposite::ApplyFreqSwapTwoBand(e.src, e.deaged, e.mask, t, coarse, fine,
                                                            clampMid, clampFine, false, 0.85);
  bool midBites = false, fineBites = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // mid is the source band between the fine and coarse blurs; detail is what lies above the fine
    // blur.
    const double mid = double(sF[i]) - double(sC[i]), detail = s[i] - double(sF[i]);
    // These flags record whether some pixel's mid lies between the two clamps and some detail lies
    // past the fine clamp.
    midBites |= std::abs(mid) > clampMid && std::abs(mid) < clampFine;
    fineBites |= std::abs(detail) > clampFine;
    const double mixed =
        (gC[i] + std::clamp(mid, -clampMid, clampMid)) + std::clamp(detail, -clampFine, clampFine);
    ASSERT_EQ(out.Bytes()[i], Byte(s[i] + (mixed - s[i]) * (1.0 * t))) << i / 3 << " channel " << i % 3;
  }
  // Both clamps act somewhere, so swapping them would show.
  EXPECT_TRUE(midBites);
  EXPECT_TRUE(fineBites);
}

TEST(ApplyDeageSmoothGain, StepEdges) {
  const StepEdges e;
  const double coarse = 2.5, fine = 0.8, clampMid = 4, t = 0.75;
  const auto gC = e.Blurred(e.deaged, coarse), sC = e.Blurred(e.src, coarse), sF = e.Blurred(e.src, fine);
  const auto s = e.src.Bytes();
  const RgbImage out =
      DeageComposite::ApplyDeageSmoothGain(e.src, e.deaged, e.mask, t, coarse, fine, clampMid, 0.85);
  for (size_t i = 0; i < s.size(); i += 3) {
    double sum[3];
    for (size_t c = 0; c < 3; ++c)
      sum[c] = gC[i + c] + std::clamp(double(sF[i + c]) - double(sC[i + c]), -clampMid, clampMid);
    // G compares that sum's luma with the luma of the source fine blur.
    const double G = Luma(sum[0], sum[1], sum[2]) / LumaOf(sF, i);
    const double M =
        (1.0 * t) * (std::max(G, DeageComposite::DarkFloor(Luma(s[i], s[i + 1], s[i + 2]), 0.85)) - 1) + 1;
    for (size_t c = 0; c < 3; ++c)
      ASSERT_EQ(out.Bytes()[i + c], Byte(s[i + c] * M)) << i / 3 << " channel " << c;
  }
}

TEST(ApplyDeageSmoothGain, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(160, 170, 180);
  // Brighter de-aged face: G = luma ratio, no floor involved; only brightness changes.
  const double G = Luma(180, 190, 200) / Luma(160, 170, 180);
  const double M = kMt * (G - 1) + 1;
  ExpectEverywhere(
      DeageComposite::ApplyDeageSmoothGain(src, Constant(180, 190, 200), kMask, 0.5, 8, 3, 4, 0.85),
      Byte(160 * M), Byte(170 * M), Byte(180 * M), "smooth gain");
  // A much darker face is held at the floor of this source luma (about 169.1).
  const double floor = DeageComposite::DarkFloor(Luma(160, 170, 180), 0.85);
  const double Mf = kMt * (floor - 1) + 1;
  ExpectEverywhere(DeageComposite::ApplyDeageSmoothGain(src, Constant(20, 20, 20), kMask, 0.5, 8, 3, 4, 0.85),
                   Byte(160 * Mf), Byte(170 * Mf), Byte(180 * Mf), "smooth gain floor");
  // A black source (luma(sF) <= 0.001) is left alone.
  ExpectEverywhere(DeageComposite::ApplyDeageSmoothGain(Constant(0, 0, 0), Constant(200, 200, 200), kMask, 1,
                                                        8, 3, 4, 0.85),
                   0, 0, 0, "black");
}

TEST(ApplyDeageModelGain, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(150, 160, 170);
  // Identical de-aged and aligned faces: ratio 1, a copy of the source.
  ExpectEverywhere(DeageComposite::ApplyDeageModelGain(src, Constant(50, 60, 70), Constant(50, 60, 70), kMask,
                                                       0.5, 4, 0.85, 1.75),
                   150, 160, 170, "same faces");
  // Ratio 1.1 with strength 1.75 gives G = 1.175 before the mask and t.
  const RgbImage out = DeageComposite::ApplyDeageModelGain(
      src, Constant(110, 110, 110), Constant(100, 100, 100), kMask, 0.5, 4, 0.85, 1.75);
  // Strength 1.75 scales the ratio's distance from 1.
  const double G = 1.75 * (110.0 / 100.0 - 1) + 1;
  EXPECT_NEAR(G, 1.175, 1e-12);
  const double M = kMt * (G - 1) + 1;
  ExpectEverywhere(out, Byte(150 * M), Byte(160 * M), Byte(170 * M), "ratio 1.1");
}

TEST(ApplyDeageModelGain, BlursOnTheBackendWhenGiven) {
  FakeComputeBackend fake;
  DeageComposite::ApplyDeageModelGain(Constant(1, 2, 3), Constant(4, 5, 6), Constant(7, 8, 9), kMask, 0.5, 4,
                                      0.85, 1.75, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 2u);
  // The first blur takes width, height, three channels and sigma 4; two blurs run in all.
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{W, H, 3, 4}));
}

TEST(ApplyDeageDetailTransfer, ClosedFormOnConstantImages) {
  const RgbImage src = Constant(100, 120, 140);
  const RgbImage deaged = Constant(130, 110, 150);
  // No unsharp, no colour: the de-aged face (the frame's detail is 0 here).
  ExpectEverywhere(
      DeageComposite::ApplyDeageDetailTransfer(src, deaged, kMask, 0.5, 5, 16, 0, 2.5, 12, 0, 3.0),
      Byte(100 + 30 * kMt), Byte(120 - 10 * kMt), Byte(140 + 10 * kMt), "plain");
  // Colour from the frame's low band: v = src - luma(src - deaged), the same shift on every channel.
  const double shift = -Luma(100 - 130, 120 - 110, 140 - 150);
  ExpectEverywhere(
      DeageComposite::ApplyDeageDetailTransfer(src, deaged, kMask, 0.5, 5, 16, 14, 2.5, 12, 1.5, 3.0),
      Byte(100 + shift * kMt), Byte(120 + shift * kMt), Byte(140 + shift * kMt), "colour, unsharp, protect");
}

TEST(ApplyDeageDetailTransfer, AddsTheClampedFrameDetailAndProtectFadesIt) {
  std::vector<uint8_t> s(size_t(W) * H * 3);
  // Bytes cycle through 60..179, so the source has detail at every pixel.
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(60 + (i * 29) % 120);
  const RgbImage src(W, H, s);
  const RgbImage deaged = Constant(120, 120, 120);
  const std::vector<float> full(W * H, 1.0f);
  const std::vector<double> P =
      Imaging::GaussianBlur::Blur(std::vector<double>(s.begin(), s.end()), W, H, 3, 2.0);
  const RgbImage out =
      DeageComposite::ApplyDeageDetailTransfer(src, deaged, full, 1.0, 2.0, 5, 0, 1.5, 0, 0, 3.0);
  for (size_t i = 0; i < s.size(); ++i) {
    // The de-aged face is a flat 120. Each byte adds 1.5 × the source detail, held within ±5.
    ASSERT_EQ(out.Bytes()[i], Byte(120 + std::clamp((s[i] - P[i]) * 1.5, -5.0, 5.0))) << i;
  }
  // A tiny protect removes the detail wherever the de-aged brightness differs from the frame's.
  const RgbImage prot =
      DeageComposite::ApplyDeageDetailTransfer(src, deaged, full, 1.0, 2.0, 5, 0, 1.5, 1e-6, 0, 3.0);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(prot.Bytes()[i], 120) << i;
}

TEST(BoostResidualBand, RampAndHighPass) {
  const int dim = 6;
  const RgbImage deaged = Constant(110, 120, 130, dim, dim);
  const RgbImage aligned = Constant(100, 100, 100, dim, dim);
  // At or below the start: the input object itself.
  EXPECT_TRUE(DeageComposite::BoostResidualBand(deaged, aligned, dim, 0.5, 0.5, 1, 8).SameAs(deaged));
  EXPECT_TRUE(DeageComposite::BoostResidualBand(deaged, aligned, dim, 0.9, 0.5, 0, 8).SameAs(deaged));
  EXPECT_TRUE(
      DeageComposite::BoostResidualBand(deaged, aligned, dim, std::nan(""), 0.5, 1, 8).SameAs(deaged));

  // A backend whose blur gives 0 leaves the whole residual luma as the high band: start 0.5,
  // younger 0.75 and k 1 give the gain 0.5.
  FakeComputeBackend fake;
  fake.floatsResult = [](const std::string&, size_t n) { return std::vector<float>(n, 0.0f); };
  // Luma of the constant residual (10, 20, 30) is about 18.15.
  const double R = 10 * 0.299 + 20 * 0.587 + 30 * 0.114;
  // Gain (0.75 − 0.5) / (1 − 0.5) × k = 0.5, so each channel gains about 9.08, and 110 becomes
  // 119.
  const RgbImage out = DeageComposite::BoostResidualBand(deaged, aligned, dim, 0.75, 0.5, 1, 8, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 1u);
  // One blur of the single luma plane: dim × dim, one channel, sigma 8.
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{dim, dim, 1, 8}));
  EXPECT_EQ(out.Width(), dim);
  for (size_t i = 0; i < out.Bytes().size(); i += 3) {
    ASSERT_EQ(out.Bytes()[i], Byte(110 + R * 0.5));
    ASSERT_EQ(out.Bytes()[i + 2], Byte(130 + R * 0.5));
  }
  // Start 0: the ramp is younger itself, clamped to [0, 1].
  fake.calls.clear();
  // 1.4 clamps to 1 and gets the full residual, while 0.2 gets a fifth of it.
  const RgbImage strong = DeageComposite::BoostResidualBand(deaged, aligned, dim, 1.4, 0, 1, 8, &fake);
  EXPECT_EQ(strong.Bytes()[0], Byte(110 + R));
  const RgbImage weak = DeageComposite::BoostResidualBand(deaged, aligned, dim, 0.2, 0, 1, 8, &fake);
  EXPECT_EQ(weak.Bytes()[1], Byte(120 + R * 0.2));
  // On the processor a constant residual has no high band.
  const RgbImage flat = DeageComposite::BoostResidualBand(deaged, aligned, dim, 1, 0, 3, 2);
  EXPECT_FALSE(flat.SameAs(deaged));
  EXPECT_TRUE(std::equal(flat.Bytes().begin(), flat.Bytes().end(), deaged.Bytes().begin()));
}

TEST(CompositeModes, ShortMaskFails) {
  const RgbImage src = Constant(1, 2, 3);
  const std::vector<float> shortMask(W * H - 1, 1.0f);
  // A mask one entry short must throw.
  EXPECT_THROW(DeageComposite::ApplyFreqSwap(src, src, shortMask, 1, 2, 12, 1, false, 0.85),
               IndexOutOfRangeError);
  EXPECT_THROW(
      DeageComposite::ApplyDeageModelGain(src, src, Constant(1, 1, 1, 2, 2), kMask, 1, 2, 0.85, 1.75),
      IndexOutOfRangeError);
  // A bias of one entry, where each channel reads one, must throw.
  EXPECT_THROW(DeageComposite::ApplyLowpass(src, src, src, kMask, std::vector<double>{0}, 1, 2),
               IndexOutOfRangeError);
}
