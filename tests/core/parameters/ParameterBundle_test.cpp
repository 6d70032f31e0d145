/*
 * Checks ParameterBundle's value behaviour: the exact text ToString writes, including member
 * order, default values and number formatting under a thread's or the process's numeric locale;
 * Equals, operator== and GetHashCode, where NaNs of either sign match, signed zeros match and a
 * null pointer never matches; and With, which hands back a changed copy and leaves its source
 * alone. Throughout, bundles that compare equal must hash equally, and a single member changed
 * alone must change equality, hash and text together.
 */
#include "core/parameters/ParameterBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "support/NumericLocale.h"

using Quorvel::Core::Parameters::ParameterBundle;

// Pins every member's name and order in the text: all default to zero or False except Relight and
// Warmth at 0.5 and Enabled at True.
TEST(ParameterBundle, DefaultTextForm) {
  EXPECT_EQ(
      ParameterBundle{}.ToString(),
      "ParameterBundle { SkinSmoothing = 0, SkinTone = 0, Blemish = 0, FaceSlim = 0, Chin = 0, Cheek = 0, "
      "NoseWidth = 0, EyeEnlarge = 0, EyeEnlargeRt = 0, JawWidth = 0, JowlLift = 0, Cheekbone = 0, "
      "BrowLift = 0, NoseLength = 0, LipSize = 0, LipLength = 0, LipWidth = 0, NeckTighten = 0, "
      "Jawline = 0, EyeBrighten = 0, TeethWhiten = 0, HairTone = 0, HairColorR = 0, HairColorG = 0, "
      "HairColorB = 0, HairColorAmt = 0, Younger = 0, UnderEye = 0, FoldSoften = 0, JawlineBoost = False, "
      "YoungerSharpness = 0, YoungerSmoothness = 0, Relight = 0.5, Warmth = 0.5, Enabled = True }");
  EXPECT_EQ(ParameterBundle{}, ParameterBundle{});
  EXPECT_EQ(ParameterBundle{}.GetHashCode(), ParameterBundle{}.GetHashCode());
}

TEST(ParameterBundle, TextFormUsesTheLocalesDecimalSeparator) {
  ParameterBundle b;
  b.SkinSmoothing = -1.25;
  b.Younger = 1e-7;       // exponent form, one significant digit: no separator
  b.HairColorR = 2.5e20;  // exponent form with a fraction
  b.HairColorG = 1e15;    // exponent form, no fraction
  b.HairColorB = std::numeric_limits<double>::quiet_NaN();
  b.UnderEye = -std::numeric_limits<double>::infinity();
  // Needs 17 significant digits to print back as itself, so the text form keeps full round-trip
  // precision rather than a short fixed width.
  b.FoldSoften = 0.30000000000000004;
  const std::string plain =
      "ParameterBundle { SkinSmoothing = -1.25, SkinTone = 0, Blemish = 0, FaceSlim = 0, Chin = 0, "
      "Cheek = 0, NoseWidth = 0, EyeEnlarge = 0, EyeEnlargeRt = 0, JawWidth = 0, JowlLift = 0, "
      "Cheekbone = 0, BrowLift = 0, NoseLength = 0, LipSize = 0, LipLength = 0, LipWidth = 0, "
      "NeckTighten = 0, Jawline = 0, EyeBrighten = 0, TeethWhiten = 0, HairTone = 0, HairColorR = 2.5E+20, "
      "HairColorG = 1E+15, HairColorB = NaN, HairColorAmt = 0, Younger = 1E-07, UnderEye = -Infinity, "
      "FoldSoften = 0.30000000000000004, JawlineBoost = False, YoungerSharpness = 0, YoungerSmoothness = 0, "
      "Relight = 0.5, Warmth = 0.5, Enabled = True }";
  // The text has no "." but the decimal separators.
  std::string comma = plain;
  std::replace(comma.begin(), comma.end(), '.', ',');
  EXPECT_EQ(b.ToString(), plain);
  {
    // The locale change lasts only for this block; the check after both blocks proves nothing
    // about the separator is cached once the locale goes back.
    QuorvelTest::ScopedNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok()) << "the build makes de_DE.UTF-8 in " << QUORVEL_TEST_LOCALES_DIR;
    EXPECT_EQ(b.ToString(), comma);
  }
  {
    // The process's locale, as a host's setlocale sets it, counts as well.
    QuorvelTest::ScopedProcessNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok());
    EXPECT_EQ(b.ToString(), comma);
  }
  EXPECT_EQ(b.ToString(), plain);
}

TEST(ParameterBundle, NaNAndSignedZeroEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ParameterBundle a, b;
  a.Younger = nan;
  // Negating a NaN flips only its sign bit, so a raw-bit comparison or hash would tell these
  // apart; Equals and the hash must not, or equal keys would land in different hash buckets.
  b.Younger = -nan;
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_EQ(a.GetHashCode(), b.GetHashCode());

  ParameterBundle z1, z2;
  z1.Chin = 0.0;
  // 0.0 == -0.0 holds for doubles, yet their bits differ, so this checks that the hash agrees with
  // equality, not with the stored bits.
  z2.Chin = -0.0;
  EXPECT_TRUE(z1.Equals(&z2));
  EXPECT_EQ(z1.GetHashCode(), z2.GetHashCode());

  EXPECT_FALSE(a.Equals(nullptr));
  EXPECT_TRUE(a.Equals(&a));
}

TEST(ParameterBundle, CopyWithChangesKeepsOtherMembers) {
  ParameterBundle src;
  src.HairColorAmt = 0.7;
  src.UnderEye = 0.4;
  src.FoldSoften = 0.2;
  src.Younger = 0.9;
  src.Warmth = 0.6;
  src.JawlineBoost = true;
  // The lambda receives a copy of src to change; the result is that copy.
  ParameterBundle q = src.With([](ParameterBundle& b) {
    b.HairColorAmt = 0;
    b.UnderEye = 0;
    b.FoldSoften = 0;
  });
  // The source keeps its value after the copy was changed.
  EXPECT_EQ(src.UnderEye, 0.4);
  EXPECT_EQ(q.UnderEye, 0);
  ParameterBundle expected = src;
  expected.HairColorAmt = expected.UnderEye = expected.FoldSoften = 0;
  EXPECT_EQ(q, expected);
}

TEST(ParameterBundle, UnreadMembersStillCountForEqualityHashAndText) {
  using Change = void (*)(ParameterBundle&);
  const Change changes[] = {
      [](ParameterBundle& b) { b.SkinTone = 0.3; },     [](ParameterBundle& b) { b.Blemish = 0.3; },
      [](ParameterBundle& b) { b.Jawline = 0.3; },      [](ParameterBundle& b) { b.JawlineBoost = true; },
      [](ParameterBundle& b) { b.HairColorAmt = 0.3; }, [](ParameterBundle& b) { b.Enabled = false; },
  };
  const ParameterBundle base;
  for (auto change : changes) {
    // Each change is applied to a fresh copy of the default bundle, so every comparison is against
    // the same defaults.
    ParameterBundle b = base.With(change);
    EXPECT_NE(b, base);
    EXPECT_NE(b.GetHashCode(), base.GetHashCode());
    EXPECT_NE(b.ToString(), base.ToString());
  }
}
