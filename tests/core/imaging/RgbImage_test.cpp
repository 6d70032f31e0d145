/*
 * Checks that RgbImage shares the pixel storage it is given, that copies are SameAs the original
 * while an equal but separately built image is not, and that a 0x0 image is accepted. It also
 * checks that every width, height and length mismatch throws ArgumentError with the message "WxHx3
 * != length", including negative and overflowing sizes.
 */
#include "core/imaging/RgbImage.h"

#include <gtest/gtest.h>

#include "core/errors/Exceptions.h"

using Quorvel::Core::ArgumentError;
using Quorvel::Core::Imaging::RgbImage;

TEST(RgbImage, AcceptsMatchingLengthAndSharesStorage) {
  auto pixels = std::make_shared<const std::vector<uint8_t>>(12, 7);
  RgbImage img(2, 2, pixels);
  EXPECT_EQ(img.Pixels().get(), pixels.get());
  RgbImage copy = img;
  EXPECT_TRUE(copy.SameAs(img));
  EXPECT_FALSE(RgbImage(2, 2, std::vector<uint8_t>(12, 7)).SameAs(img));
  EXPECT_NO_THROW(RgbImage(0, 0, std::vector<uint8_t>{}));
}

TEST(RgbImage, RefusesWrongLengthsWithTheSizeMessage) {
  struct Case {
    int32_t w, h;
    size_t len;
    const char* message;
  };
  const Case cases[] = {
      {2, 2, 11, "2x2x3 != 11"},
      {640, 480, 100, "640x480x3 != 100"},
      // 65536 x 65536 x 3 wraps to 0 in 32 bits; checked in 64 it must fail.
      {65536, 65536, 0, "65536x65536x3 != 0"},
      {-1, -3, 9, "-1x-3x3 != 9"},
      {-2, 0, 0, "-2x0x3 != 0"},
      // The largest sizes: 3 x (2^31 - 1)^2 overflows a signed 64-bit product.
      {2147483647, 2147483647, 0, "2147483647x2147483647x3 != 0"},
      {2147483647, 1, 0, "2147483647x1x3 != 0"},
  };
  for (const auto& c : cases) {
    try {
      // If the constructor does not throw, the case fails and reports its expected message.
      RgbImage(c.w, c.h, std::vector<uint8_t>(c.len));
      ADD_FAILURE() << c.message;
    } catch (const ArgumentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
