/*
 * Checks that a Tensor refuses a shape whose element product differs from its data length,
 * throwing ArgumentError whose message shows the shape, the product and the length.
 */
#include "core/backends/Tensor.h"

#include <gtest/gtest.h>

#include "core/errors/Exceptions.h"

using Quorvel::Core::ArgumentError;
using Quorvel::Core::Backends::Tensor;

TEST(Tensor, ShapeProductMustMatchData) {
  EXPECT_NO_THROW(Tensor({}, {1.0f}));
  EXPECT_NO_THROW(Tensor({1, 896, 16}, std::vector<float>(14336)));
  struct Case {
    std::vector<int32_t> shape;
    size_t len;
    const char* message;
  };
  // An empty shape has product 1, so it needs one element. A negative dimension gives a negative
  // product, which never matches a length.
  const Case cases[] = {
      {{1, 3}, 2, "shape 1x3 = 3 elems != data 2"},
      {{1, 896, 16}, 100, "shape 1x896x16 = 14336 elems != data 100"},
      {{}, 0, "shape  = 1 elems != data 0"},
      {{-1, 2}, 2, "shape -1x2 = -2 elems != data 2"},
  };
  for (const auto& c : cases) {
    try {
      Tensor(c.shape, std::vector<float>(c.len));
      ADD_FAILURE() << c.message;
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
