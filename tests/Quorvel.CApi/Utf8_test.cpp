/*
 * Tests Utf8, which copies well-formed UTF-8 unchanged and replaces ill-formed bytes with kFFFD. A
 * null pointer gives an empty string, and C text ends at its first zero.
 */
#include "Quorvel.CApi/Utf8.h"

#include <gtest/gtest.h>

using Quorvel::CApi::Utf8;

namespace {
const std::string kFFFD = "\xEF\xBF\xBD";
}

TEST(Utf8, NullIsEmptyAndTextStopsAtTheFirstZero) {
  EXPECT_EQ(Utf8(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(Utf8(""), "");
  // Without the stop at the first zero, the 'c' after it would be read as well.
  const char withZero[] = {'a', 'b', '\0', 'c', '\0'};
  EXPECT_EQ(Utf8(withZero), "ab");
}

TEST(Utf8, WellFormedPassesAndEachIllFormedRunBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // A truncated sequence whose bytes are valid so far becomes one kFFFD. Overlong, surrogate and
  // too-high sequences become one kFFFD for each of their bytes.
  const Case cases[] = {
      {"ascii", "/var/models", "/var/models"},
      {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray continuation", "a\x80z", "a" + kFFFD + "z"},
      {"invalid lead FF", "\xFF", kFFFD},
      {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
      {"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"truncated at end", "ab\xE2\x82", "ab" + kFFFD},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       kFFFD + "A"},
      {"truncated four then valid", "\xF0\x9F\x98\xC3\xA9", kFFFD + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(std::string_view(c.in)), c.want) << c.name;
  }
}
