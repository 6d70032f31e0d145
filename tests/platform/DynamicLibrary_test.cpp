/*
 * Checks DynamicLibrary against the system loader: a failed Open leaves an empty object, an error
 * text naming the path and null symbols, while a loaded libm resolves cos, misses unknown exports
 * and hands its handle on when moved.
 */
#include "platform/loader/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Quorvel::Platform::DynamicLibrary;

TEST(DynamicLibrary, MissingLibraryGivesTheLoadersText) {
  std::string error;
  DynamicLibrary lib = DynamicLibrary::Open("/nonexistent/libnothing.so", error);
  EXPECT_FALSE(lib);
  EXPECT_NE(error.find("/nonexistent/libnothing.so"), std::string::npos) << error;
  EXPECT_EQ(lib.Symbol("anything"), nullptr);
}

TEST(DynamicLibrary, FindsExportsAndMovesOwnership) {
  std::string error;
  DynamicLibrary lib = DynamicLibrary::Open("libm.so.6", error);
  ASSERT_TRUE(lib) << error;
  EXPECT_TRUE(error.empty());
  using CosFn = double (*)(double);
  const auto cosine = reinterpret_cast<CosFn>(lib.Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(lib.Symbol("no_such_export_here"), nullptr);

  // The moved-from object then tests false, and assigning a default object empties the new owner.
  DynamicLibrary moved = std::move(lib);
  EXPECT_FALSE(lib);
  EXPECT_TRUE(moved);
  EXPECT_NE(moved.Symbol("cos"), nullptr);
  moved = DynamicLibrary();
  EXPECT_FALSE(moved);
}

}  // namespace
