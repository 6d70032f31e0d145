#include "core/detect/FaceParsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/Exceptions.h"

using Quorvel::Core::ArgumentError;
using Quorvel::Core::ArgumentOutOfRangeError;
using Quorvel::Core::Detect::FaceParsing;

TEST(FaceParsing, SoftmaxOfOneClassPerPixel) {
  // Pixel 0: six equal logits. Pixel 1: all very negative. Pixel 2: 1, 2, 3, 0, 0, 0. Pixel 3: NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> logits{5, 5, 5, 5, 5, 5, -1e4f, -1e4f, -1e4f + 2, -1e4f, -1e4f, -1e4f,
                                  1, 2, 3, 0, 0, 0, nan,   0,     0,         0,     0,     0};
  struct Case {
    int channel;
    float want[4];
  };
  const float e = std::exp(2.0f);
  const float s2 = std::exp(-2.0f) + std::exp(-1.0f) + 1 + 3 * std::exp(-3.0f);
  const Case cases[] = {
      {0, {1.0f / 6, 1 / (e + 5), std::exp(-2.0f) / s2, 0}},
      {2, {1.0f / 6, e / (e + 5), 1 / s2, 0}},
      {3, {1.0f / 6, 1 / (e + 5), std::exp(-3.0f) / s2, 0}},
  };
  for (const auto& c : cases) {
    const auto mask = FaceParsing::ChannelMask(logits, 2, c.channel);
    ASSERT_EQ(mask.size(), 4u);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(mask[i], c.want[i], 1e-6) << "channel " << c.channel << " pixel " << i;
  }
  // Very negative logits still make a distribution: the maximum is taken out first.
  float sum = 0;
  for (int ch = 0; ch < 6; ++ch) sum += FaceParsing::ChannelMask(logits, 2, ch)[1];
  EXPECT_NEAR(sum, 1, 1e-6);
}

TEST(FaceParsing, WrongLengthOrChannelIsRefused) {
  const std::vector<float> hundred(100);
  try {
    FaceParsing::ChannelMask(hundred, 256, 3);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Expected 393216 floats for dim=256, got 100.");
  }
  const std::vector<float> ok(4 * 6);
  EXPECT_THROW(FaceParsing::ChannelMask(ok, 2, 6), ArgumentOutOfRangeError);
  EXPECT_THROW(FaceParsing::ChannelMask(ok, 2, -1), ArgumentOutOfRangeError);
  // A huge dim does not overflow into a matching length.
  EXPECT_THROW(FaceParsing::ChannelMask(ok, 1 << 16, 0), ArgumentError);
}

TEST(FaceParsing, ParallelRowsEqualThePlainLoopBitForBit) {
  // Random logits with a sprinkling of NaN, infinities and huge values, on a side that is no multiple of
  // any vector width, for every class.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), HUGE_VALF, -HUGE_VALF, 3e38f, -3e38f};
  for (const int dim : {1, 37, 64}) {
    std::vector<float> logits(size_t(dim) * dim * FaceParsing::kClasses);
    uint32_t s = 12345u + dim;
    for (size_t i = 0; i < logits.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      logits[i] =
          (s >> 8) % 97 == 0 ? specials[(s >> 4) % 5] : (float((s >> 8) & 0xffff) / 65535.0f - 0.5f) * 40;
      // Ties with the maximum, and signed zeros, now and then.
      if ((s >> 9) % 11 == 0 && i % FaceParsing::kClasses != 0) logits[i] = logits[i - 1];
      if ((s >> 9) % 13 == 0) logits[i] = (s >> 20) % 2 ? 0.0f : -0.0f;
    }
    std::vector<std::vector<float>> want;
    for (int ch = 0; ch < FaceParsing::kClasses; ++ch) {
      const std::vector<float> got = FaceParsing::ChannelMask(logits, dim, ch);
      want.push_back(FaceParsing::ChannelMaskReference(logits, dim, ch));
      ASSERT_EQ(got.size(), want[ch].size());
      EXPECT_EQ(std::memcmp(got.data(), want[ch].data(), got.size() * sizeof(float)), 0) << dim << " " << ch;
    }
    // Several classes from one pass: each as its own mask, in the order asked.
    const std::vector<std::vector<int32_t>> sets = {{3, 2}, {2, 3}, {5, 0, 1, 4, 3, 2}, {4, 4}, {}};
    for (const auto& classes : sets) {
      const auto got = FaceParsing::ChannelMasks(logits, dim, classes);
      ASSERT_EQ(got.size(), classes.size());
      for (size_t k = 0; k < classes.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[classes[k]].size());
        EXPECT_EQ(std::memcmp(got[k].data(), want[classes[k]].data(), got[k].size() * sizeof(float)), 0)
            << dim << " set of " << classes.size() << " #" << k;
      }
    }
  }
  // A bad class anywhere in the list is refused before anything is computed.
  const std::vector<float> six(4 * 6);
  const int32_t badSet[] = {3, 6};
  EXPECT_THROW(FaceParsing::ChannelMasks(six, 2, badSet), ArgumentOutOfRangeError);
  EXPECT_THROW(FaceParsing::ChannelMasks(std::vector<float>(5), 2, std::vector<int32_t>{3}), ArgumentError);
  // A negative side squares to the same length and takes the plain loop.
  const std::vector<float> ok(4 * 6, 1.0f);
  EXPECT_EQ(FaceParsing::ChannelMask(ok, -2, 0).size(), 4u);
}
