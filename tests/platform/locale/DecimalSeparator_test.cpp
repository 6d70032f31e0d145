#include "platform/locale/DecimalSeparator.h"

#include <gtest/gtest.h>

#include "support/NumericLocale.h"

using Quorvel::Platform::DecimalSeparator;

TEST(DecimalSeparator, IsTheCurrentLocales) {
  EXPECT_EQ(DecimalSeparator(), ".");
  {
    QuorvelTest::ScopedNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok()) << "the build makes de_DE.UTF-8 in " << QUORVEL_TEST_LOCALES_DIR;
    EXPECT_EQ(DecimalSeparator(), ",");
  }
  EXPECT_EQ(DecimalSeparator(), ".");
  {
    // The process's locale, as a program's setlocale sets it, for a thread without one of its own.
    QuorvelTest::ScopedProcessNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.Ok());
    EXPECT_EQ(DecimalSeparator(), ",");
  }
  EXPECT_EQ(DecimalSeparator(), ".");
}
