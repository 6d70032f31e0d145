/*
 * Checks Affine2D application and inversion and the refusal of singular transforms. It checks that
 * FaceAlign's two-point similarity sends the leftmost point to dl and the other to dr whatever
 * their order, with bit-exact coefficients. It checks the OneEuroFilter's first sample, its plain
 * low-pass case and a golden sequence with a speed term, that OneEuroVec2 runs two identical
 * filters, and the text that ShortestText gives for doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/maths/Affine2D.h"
#include "core/maths/DoubleValue.h"
#include "core/maths/FaceAlign.h"
#include "core/maths/OneEuroFilter.h"

using namespace Quorvel::Core::Maths;

TEST(Affine2D, ApplyAndInverse) {
  Affine2D id;
  EXPECT_EQ(id.Inverted(), id);

  // The expected values show Apply computes x' = a0·x + a2·y + a4 and y' = a1·x + a3·y + a5; for
  // (1.5, -2) that is (3 + 2 + 10, 0.75 - 6 - 4) = (15, -9.25).
  Affine2D t{2, 0.5, -1, 3, 10, -4};
  auto [x, y] = t.Apply(1.5, -2);
  EXPECT_DOUBLE_EQ(x, (2 * 1.5 + -1 * -2) + 10);
  EXPECT_DOUBLE_EQ(y, (0.5 * 1.5 + 3 * -2) + -4);
  auto [bx, by] = t.Inverted().Apply(x, y);
  EXPECT_NEAR(bx, 1.5, 1e-12);
  EXPECT_NEAR(by, -2, 1e-12);
}

TEST(Affine2D, SingularTransformIsRefused) {
  Affine2D singular{2, 4, 1, 2, 0, 0};  // a0*a3 == a1*a2
  try {
    singular.Inverted();
    FAIL();
  } catch (const Quorvel::Core::InvalidOperationError& e) {
    // The refusal carries this exact message, with the determinant printed as 0.
    EXPECT_STREQ(e.what(), "Affine2D not invertible (det=0)");
  }
  // A NaN determinant is not refused.
  Affine2D nanT{NAN, 0, 0, 1, 0, 0};
  EXPECT_NO_THROW(nanT.Inverted());
}

TEST(FaceAlign, MapsLeftAndRightPointsInEitherOrder) {
  const std::pair<double, double> dl{96.49069, 119.97354}, dr{159.451385, 120.0968};
  struct Case {
    double x1, y1, x2, y2;
  };
  const Case cases[] = {{300, 200, 420, 215}, {420, 215, 300, 200}, {10, 50, 90, 20}};
  for (const auto& c : cases) {
    Affine2D t = FaceAlign::CanonicalTransform(c.x1, c.y1, c.x2, c.y2, dl, dr);
    // On equal x, !(x1 > x2) is true, so the first point counts as left; the second case swaps the
    // first, so (300, 200) is left both times.
    const bool firstIsLeft = !(c.x1 > c.x2);
    auto l = firstIsLeft ? std::pair{c.x1, c.y1} : std::pair{c.x2, c.y2};
    auto r = firstIsLeft ? std::pair{c.x2, c.y2} : std::pair{c.x1, c.y1};
    auto [lx, ly] = t.Apply(l.first, l.second);
    auto [rx, ry] = t.Apply(r.first, r.second);
    EXPECT_NEAR(lx, dl.first, 1e-9);
    EXPECT_NEAR(ly, dl.second, 1e-9);
    EXPECT_NEAR(rx, dr.first, 1e-9);
    EXPECT_NEAR(ry, dr.second, 1e-9);
    // A similarity: a0 == a3 and a1 == -a2.
    EXPECT_EQ(t.a0, t.a3);
    EXPECT_EQ(t.a1, -t.a2);
  }
  // Swapping the two points must give coefficients that are exactly equal, not just close.
  EXPECT_EQ(FaceAlign::CanonicalTransform(300, 200, 420, 215, dl, dr),
            FaceAlign::CanonicalTransform(420, 215, 300, 200, dl, dr));
}

// Lengths are sqrt(dx·dx + dy·dy); std::hypot differs in the last bit for about one pair in six, and these
// pairs are among them. Expected values worked out in double from the two-point formulas.
TEST(FaceAlign, LengthsAreSquareRootsOfSquaredSums) {
  const std::pair<double, double> dl{89.5, 107.25}, dr{166.25, 108.0};
  const struct {
    double x1, y1, x2, y2;
    Affine2D expected;
  } cases[] = {
      {304.07,
       202.31,
       364.73,
       208.19,
       {0x1.41314bfed5739p+0, -0x1.bf81e27e5160ep-4, 0x1.bf81e27e5160ep-4, 0x1.41314bfed5739p+0,
        -0x1.3a1b79725cd7bp+8, -0x1.c56f7b27cf2bap+6}},
      {304.44,
       202.52,
       365.16,
       208.48,
       {0x1.40cda25247684p+0, -0x1.c5398071073d5p-4, 0x1.c5398071073d5p-4, 0x1.40cda25247684p+0,
        -0x1.3a6a08d2e04b5p+8, -0x1.c36560b5a3378p+6}},
  };
  // All six coefficients are compared bit for bit, so any change in the order of operations shows.
  for (const auto& c : cases) {
    const Affine2D t = FaceAlign::CanonicalTransform(c.x1, c.y1, c.x2, c.y2, dl, dr);
    EXPECT_EQ(t.a0, c.expected.a0) << c.x1;
    EXPECT_EQ(t.a1, c.expected.a1) << c.x1;
    EXPECT_EQ(t.a2, c.expected.a2) << c.x1;
    EXPECT_EQ(t.a3, c.expected.a3) << c.x1;
    EXPECT_EQ(t.a4, c.expected.a4) << c.x1;
    EXPECT_EQ(t.a5, c.expected.a5) << c.x1;
  }
}

TEST(FaceAlign, EqualXTakesFirstPointAsLeft) {
  // Both points share x = 50, so the first one, (50, 10), must land on dl = (0, 0).
  Affine2D t = FaceAlign::CanonicalTransform(50, 10, 50, 90, {0, 0}, {10, 0});
  auto [x, y] = t.Apply(50, 10);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
}

// Two identical points give a transform whose a0 is not finite; the Warp tests use such a
// transform to check rejection.
TEST(FaceAlign, CoincidentPointsGiveNonFiniteCoefficients) {
  Affine2D t = FaceAlign::CanonicalTransform(5, 5, 5, 5, {0, 0}, {10, 0});
  EXPECT_FALSE(std::isfinite(t.a0));
}

// The first sample has no history, so it comes back unchanged, and the stored derivative starts at
// 0.
TEST(OneEuroFilter, FirstSampleIsReturnedExactly) {
  OneEuroFilter f(0.4f, 0.06f, 1.0f);
  EXPECT_EQ(f.Filter(123.456f, 1.0f), 123.456f);
  EXPECT_TRUE(f.HasPrev);
  EXPECT_EQ(f.DxPrev, 0.0f);
}

// With Beta 0 the cutoff stays at MinCutoff, so alpha is fixed at 1 / (1 + τ/dt) with τ =
// 1/(2π·cutoff): at dt = 1/30, τ ≈ 0.159 and alpha ≈ 1 / 5.77 ≈ 0.173.
TEST(OneEuroFilter, WithoutBetaIsFirstOrderLowPass) {
  OneEuroFilter f(1.0f, 0.0f, 1.0f);
  const float dt = 1.0f / 30.0f;
  const float a = OneEuroFilter::Alpha(1.0f, dt);
  EXPECT_FLOAT_EQ(a, 1.0f / (1.0f + (1.0f / (1.0f * 6.2831855f)) / dt));
  // The first output, 0, seeds the expected value; each later step moves a fraction alpha of the
  // way toward 10, checked exactly in float.
  float expected = f.Filter(0.0f, dt);
  for (int i = 0; i < 20; ++i) {
    const float got = f.Filter(10.0f, dt);
    expected = a * 10.0f + (1.0f - a) * expected;
    EXPECT_EQ(got, expected) << i;
  }
}

// A non-zero speed coefficient: the cutoff follows the filtered change. Values worked out in single
// precision, step by step, from the filter's formulas (MinCutoff 1, Beta 0.5, DCutoff 1, dt 1/30).
TEST(OneEuroFilter, GoldenSequenceWithSpeedCoefficient) {
  OneEuroFilter f(1.0f, 0.5f, 1.0f);
  const float dt = 1.0f / 30.0f;
  const struct {
    float x, filtered, dxPrev;
  } steps[] = {
      {0.0f, 0.0f, 0.0f},
      {1.0f, 0x1.b803fcp-2f, 0x1.4c7ce0p+2f},
      {3.0f, 0x1.14663cp+1f, 0x1.1a6032p+4f},
      {2.0f, 0x1.07b208p+1f, 0x1.b87574p+3f},
      {2.5f, 0x1.2aad46p+1f, 0x1.b54fbep+3f},
  };
  // Each step checks both the output and DxPrev, so an error in the smoothed derivative shows even
  // where the output still matches.
  for (const auto& s : steps) {
    EXPECT_EQ(f.Filter(s.x, dt), s.filtered) << s.x;
    EXPECT_EQ(f.DxPrev, s.dxPrev) << s.x;
  }
}

// The pair filter must match two separate filters with the same parameters, one fed the x values
// and one the y values.
TEST(OneEuroVec2, FiltersBothAxesWithSameParameters) {
  OneEuroVec2 v(0.4f, 0.06f, 1.0f);
  auto first = v.Filter(3, 4, 1);
  EXPECT_EQ(first, (std::pair<float, float>{3, 4}));
  OneEuroFilter fx(0.4f, 0.06f, 1.0f), fy(0.4f, 0.06f, 1.0f);
  fx.Filter(3, 1);
  fy.Filter(4, 1);
  auto second = v.Filter(7, -2, 1);
  EXPECT_EQ(second.first, fx.Filter(7, 1));
  EXPECT_EQ(second.second, fy.Filter(-2, 1));
}

TEST(ShortestText, RoundTripAndExponentRules) {
  struct Case {
    double v;
    const char* text;
  };
  // Exponents are written with a capital E, a sign and at least two digits. NaN is written "NaN".
  // 0.1 + 0.2 takes 17 significant digits to read back as the same double.
  const Case cases[] = {
      {0, "0"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {1e15, "1E+15"},
      {123456789012345.0, "123456789012345"},
      {1.5e300, "1.5E+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {NAN, "NaN"},
      {1234567890123456.0, "1234567890123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortestText(c.v), c.text) << c.text;
  // Another separator stands where "." stood, and nowhere else.
  for (const auto& c : cases) {
    std::string want = c.text;
    // Only the first '.' is replaced, and texts without one, such as "1E-05" or "NaN", must come
    // back unchanged.
    if (const size_t dot = want.find('.'); dot != std::string::npos) want.replace(dot, 1, ",");
    EXPECT_EQ(ShortestText(c.v, ","), want) << c.text;
  }
}
