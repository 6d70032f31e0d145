/*
 * Checks DeageComposite's two finishing passes, the wrinkle fill and the masked unsharp, against
 * bytes worked out by hand. Helpers build repeatable textured or flat RGB images. Tests that pass
 * a FakeComputeBackend script its blur results and read back each recorded GaussianBlur call with
 * its arguments, so they can check both the pixel arithmetic and which blurs run, in which order.
 * Calls without a backend take the processor path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors/Exceptions.h"
#include "core/pipeline/DeageComposite.h"
#include "support/FakeBackends.h"

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;
using Imaging::RgbImage;
using QuorvelTest::FakeComputeBackend;

namespace {

// Each byte is the top 8 bits of a linear congruential step keyed by seed, so the same seed always
// gives the same noisy texture. The top bits are used because the low bits of such a generator
// repeat quickly.
RgbImage Textured(int w, int h, int seed) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (auto& v : px) {
    x = x * 1664525u + 1013904223u;
    v = uint8_t(x >> 24);
  }
  return RgbImage(w, h, std::move(px));
}

// A flat image: every blur of it equals the image, so no pass sees any valley or detail.
RgbImage Gray(int w, int h, uint8_t v) {
  return RgbImage(w, h, std::vector<uint8_t>(size_t(w) * h * 3, v));
}

// Expected bytes round to nearest with nearbyint, then clamp to [0, 255]. For example, 81.0 gives
// 81, -3 gives 0 and 300 gives 255.
uint8_t Byte(double v) {
  return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Compares content only; SameAs is used elsewhere to tell whether two images are one and the same
// object.
bool SameBytes(const RgbImage& a, const RgbImage& b) {
  return a.Bytes().size() == b.Bytes().size() &&
         std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin());
}

}  // namespace

// On a flat image the wrinkle fill's bytes match the input, yet SameAs is false, so the pass hands
// back a new image even when nothing changes.
TEST(FinishingPasses, FlatImageComesBackUnchanged) {
  const RgbImage flat = Gray(20, 16, 140);
  const std::vector<float> mask(20 * 16, 1.0f);
  const RgbImage filled = DeageComposite::ApplyFaceWrinkleFill(flat, mask, 1.6, 15, 80, 35, 40, 2.5, 45, 1);
  const RgbImage sharpened = DeageComposite::ApplyFaceUnsharp(flat, mask, 3, 1.4);
  EXPECT_FALSE(filled.SameAs(flat));
  EXPECT_TRUE(SameBytes(filled, flat));
  EXPECT_TRUE(SameBytes(sharpened, flat));
}

TEST(ApplyFaceWrinkleFill, LiftFadesInAboveTheFloor) {
  // Three gray pixels of luma 75, 55 and 35, each 10 levels below its (scripted) blurred surroundings.
  const RgbImage img(3, 1, std::vector<uint8_t>{75, 75, 75, 55, 55, 55, 35, 35, 35});
  FakeComputeBackend fake;
  // The fake answers the luma blur with 85, 65 and 45. That puts each pixel 10 levels below its
  // surroundings, whatever sigma is asked for.
  fake.floatsResult = [](const std::string&, size_t) { return std::vector<float>{85, 65, 45}; };
  const std::vector<float> mask{0.5f, 0.5f, 0.5f};
  // Traced: pixel 0 sits 40 above the floor 35, the full ramp of 40, so it gains 0.6 × 10 = 6 and
  // becomes 81. Pixel 1 sits 20 above, half the ramp, so it gains 3 and becomes 58.
  const RgbImage out = DeageComposite::ApplyFaceWrinkleFill(img, mask, 1.2, 15, 80, 35, 40, 0, 0, 1, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 1u);  // no soft or broad blur
  // The recorded arguments are width 3, height 1, one channel and sigma 15.
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{3, 1, 1, 15}));
  const double ma = 0.5 * 1.2;
  EXPECT_EQ(out.Bytes()[0], Byte(75 + ma * 10));  // full depth from floor + ramp on
  EXPECT_EQ(out.Bytes()[2], Byte(75 + ma * 10));  // the same lift on every channel
  EXPECT_EQ(out.Bytes()[3], Byte(55 + ma * 5));   // half way up the ramp: half the lift
  EXPECT_EQ(out.Bytes()[6], 35);                  // at the floor: none

  // The cap limits the depth.
  const RgbImage capped = DeageComposite::ApplyFaceWrinkleFill(img, mask, 1.2, 15, 4, 35, 40, 0, 0, 1, &fake);
  // With a cap of 4 the depth is min(10, 4) = 4, so pixel 0 gains 2.4 and rounds to 77.
  EXPECT_EQ(capped.Bytes()[0], Byte(75 + ma * 4));
}

TEST(ApplyFaceWrinkleFill, BroadLiftsAreTakenAwayNarrowOnesStay) {
  const RgbImage img(2, 1, std::vector<uint8_t>{75, 75, 75, 75, 75, 75});
  const std::vector<float> mask{1.0f, 1.0f};
  // Blurs in call order: luma (10 and 20 levels of valley), soft (kept), broad (half of each lift).
  FakeComputeBackend fake;
  // The lambda returns by call count, so the expected bytes only hold if the blurs run in the
  // order luma, soft, broad.
  int call = 0;
  fake.floatsResult = [&call](const std::string&, size_t) {
    switch (call++) {
      case 0:
        return std::vector<float>{85, 95};
      case 1:
        return std::vector<float>{10, 20};
      default:
        return std::vector<float>{4, 30};
    }
  };
  const RgbImage out =
      DeageComposite::ApplyFaceWrinkleFill(img, mask, 1, 15, 80, 35, 40, 2.5, 45, 0.5, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 3u);
  EXPECT_EQ(fake.calls[1].args[3], 2.5);
  EXPECT_EQ(fake.calls[2].args[3], 45);
  // Traced: a valley of 10, less 4 × 0.5, gives a lift of 8, so the pixel becomes 83.
  EXPECT_EQ(out.Bytes()[0], Byte(75 + (10 - 4 * 0.5)));
  // Traced: 20 - 15 leaves 5, so the pixel becomes 80. The max with 0 means a broad value larger
  // than the lift would lower it no further than 0.
  EXPECT_EQ(out.Bytes()[3], Byte(75 + std::max(0.0, 20 - 30 * 0.5)));
}

TEST(ApplyFaceWrinkleFill, NeverDarkensAndAmountOrMaskZeroCopies) {
  const RgbImage img = Textured(24, 18, 3);
  const std::vector<float> mask(24 * 18, 0.7f), zero(24 * 18, 0.0f);
  // On random texture with mask 0.7, every byte must stay at or above its input, and at least one
  // must rise.
  const RgbImage out = DeageComposite::ApplyFaceWrinkleFill(img, mask, 1.6, 3, 80, 35, 40, 1.5, 6, 1);
  bool lifted = false;
  for (size_t i = 0; i < out.Bytes().size(); ++i) {
    ASSERT_GE(out.Bytes()[i], img.Bytes()[i]) << i;
    lifted |= out.Bytes()[i] > img.Bytes()[i];
  }
  EXPECT_TRUE(lifted);
  // Amount 0 and mask 0 each give a byte-exact copy of the input.
  EXPECT_TRUE(SameBytes(DeageComposite::ApplyFaceWrinkleFill(img, mask, 0, 3, 80, 35, 40, 1.5, 6, 1), img));
  EXPECT_TRUE(SameBytes(DeageComposite::ApplyFaceWrinkleFill(img, zero, 1.6, 3, 80, 35, 40, 1.5, 6, 1), img));
}

TEST(ApplyFaceUnsharp, MovesAwayFromOrTowardsTheBlur) {
  const RgbImage img = Textured(16, 12, 5);
  const std::vector<float> mask(16 * 12, 1.0f);
  // The reference blur of all three channels at the sigma the pass uses.
  const auto blurred = DeageComposite::BlurD(img.Bytes(), 16, 12, 1.4);
  // Amount -1 under a full mask: each pixel becomes its blurred value.
  const RgbImage soft = DeageComposite::ApplyFaceUnsharp(img, mask, -1, 1.4);
  for (size_t i = 0; i < blurred.size(); ++i) ASSERT_EQ(soft.Bytes()[i], Byte(blurred[i])) << i;
  // Amount 2 pushes away from it.
  const RgbImage sharp = DeageComposite::ApplyFaceUnsharp(img, mask, 2, 1.4);
  for (size_t i = 0; i < blurred.size(); ++i) {
    const double v = img.Bytes()[i];
    // Sharpening: v + (v − blur) × amount, with mask 1, rounded and clamped.
    ASSERT_EQ(sharp.Bytes()[i], Byte(v + (v - blurred[i]) * 2.0)) << i;
  }
  // A mask of 10 entries for 192 pixels must throw instead of reading past its end.
  EXPECT_THROW(DeageComposite::ApplyFaceUnsharp(img, std::vector<float>(10), 1, 1.4), IndexOutOfRangeError);
}

TEST(ApplyFaceUnsharp, BlursThreeChannelsOnTheBackend) {
  FakeComputeBackend fake;
  const RgbImage img = Gray(8, 4, 50);
  DeageComposite::ApplyFaceUnsharp(img, std::vector<float>(32, 1.0f), 1, 1.4, &fake);
  ASSERT_EQ(fake.Count("GaussianBlur"), 1u);
  // A single blur of all three channels: width 8, height 4, three channels, sigma 1.4.
  EXPECT_EQ(fake.calls[0].args, (std::vector<double>{8, 4, 3, 1.4}));
}
