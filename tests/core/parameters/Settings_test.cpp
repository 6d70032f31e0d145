/*
 * Checks how Settings reads named values. ParseInteger and ParseReal take only a whole, plain
 * decimal number with optional surrounding whitespace and sign, refuse out-of-range text, and read
 * the same under a comma-decimal process locale. Integer and Real return the given default
 * whenever a value is unset, unparsable or refused by the optional predicate. ProcessSetting keeps
 * its first reading until ResetProcessSettings clears it.
 */
#include "core/parameters/Settings.h"

#include <gtest/gtest.h>

#include <clocale>

#include "support/NumericLocale.h"
#include "support/ScopedSettings.h"

using Quorvel::Core::Parameters::ProcessSetting;
using Quorvel::Core::Parameters::Settings;
using QuorvelTest::ScopedSettings;

TEST(Settings, IntegerParsing) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // 2147483648 is one past INT32_MAX and is refused rather than wrapped; leading zeros ("00") are
  // accepted, while hex, inner spaces and a lone or doubled sign are not.
  const Case cases[] = {
      {"6", true, 6},
      {" 12 ", true, 12},
      {"+3", true, 3},
      {"-5", true, -5},
      {"\t7\n", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"99999999999999", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"1 2", false, 0},
      {"+", false, 0},
      {"--1", false, 0},
      {"00", true, 0},
  };
  for (const auto& c : cases) {
    // -99 marks the output; it is checked only on success, so nothing is expected of it after a
    // refusal.
    int32_t v = -99;
    EXPECT_EQ(Settings::ParseInteger(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Settings, RealParsingIgnoresLocale) {
  // A comma-decimal locale for the whole process, as a program that takes the user's locale sets it, must
  // not change how reals are read.
  QuorvelTest::ScopedProcessNumericLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.Ok()) << "the build makes de_DE.UTF-8 in " << QUORVEL_TEST_LOCALES_DIR;
  // Proves the comma locale really took effect, so the passes below show the parser ignores it.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Overflow ("1e999") is refused but underflow ("1e-999") is accepted as 0; "nan", "inf", hex
  // floats and a comma decimal are all refused.
  const Case cases[] = {
      {"100", true, 100},  {" 0.5 ", true, 0.5}, {"-2.25", true, -2.25}, {"+1e3", true, 1000},
      {".5", true, 0.5},   {"5.", true, 5},      {"1E-2", true, 0.01},   {"0,5", false, 0},
      {"abc", false, 0},   {"", false, 0},       {"nan", false, 0},      {"inf", false, 0},
      {"1e999", false, 0}, {"1e", false, 0},     {"0x1p3", false, 0},    {"1e-999", true, 0},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(Settings::ParseReal(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Integers and the reader's own calls likewise: no group separators, no comma decimals.
  int32_t i = -99;
  EXPECT_TRUE(Settings::ParseInteger(" -12 ", i));
  EXPECT_EQ(i, -12);
  // A dot is not taken as a thousands separator, so "1.000" is not read as 1000.
  EXPECT_FALSE(Settings::ParseInteger("1.000", i));
  EXPECT_FALSE(Settings::ParseInteger("1,5", i));
  ScopedSettings s{{"QUORVEL_R", "0.75"}, {"QUORVEL_C", "0,75"}, {"QUORVEL_I", "+42"}};
  EXPECT_EQ(Settings::Real("QUORVEL_R", 1), 0.75);
  // "0,75" cannot be parsed, so the default 1 is returned.
  EXPECT_EQ(Settings::Real("QUORVEL_C", 1), 1);
  EXPECT_EQ(Settings::Integer("QUORVEL_I", 1), 42);
}

TEST(Settings, DefaultsForMissingUnparsableAndRefusedValues) {
  ScopedSettings s{
      {"QUORVEL_A", "abc"}, {"QUORVEL_B", "-5"}, {"QUORVEL_C", " 7 "}, {"QUORVEL_D", std::nullopt}};
  auto positive = [](int32_t v) { return v > 0; };
  EXPECT_EQ(Settings::Integer("QUORVEL_A", 2, positive), 2);
  // -5 parses but the predicate refuses it, giving the default.
  EXPECT_EQ(Settings::Integer("QUORVEL_B", 2, positive), 2);
  EXPECT_EQ(Settings::Integer("QUORVEL_C", 2, positive), 7);
  EXPECT_EQ(Settings::Integer("QUORVEL_D", 2, positive), 2);
  EXPECT_EQ(Settings::Real("QUORVEL_B", 100, [](double v) { return v > 0; }), 100);
  EXPECT_EQ(Settings::Real("QUORVEL_C", 100), 7);
}

TEST(Settings, ProcessSettingReadsOnceUntilReset) {
  ScopedSettings s{{"QUORVEL_ONCE", "3"}};
  ProcessSetting<int32_t> once([] { return Settings::Integer("QUORVEL_ONCE", 1); });
  EXPECT_EQ(once.Get(), 3);
  s.Set("QUORVEL_ONCE", "4");
  // The new value is not seen: the first reading, 3, is kept.
  EXPECT_EQ(once.Get(), 3);
  Settings::ResetProcessSettings();
  EXPECT_EQ(once.Get(), 4);
}
