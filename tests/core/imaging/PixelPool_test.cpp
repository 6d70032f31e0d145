/*
 * Checks that PixelPool hands a released array back to the next Take of exactly the same length,
 * even when the array was released on another thread. It also checks that the pool never hands out
 * an array an RgbImage still holds, that arrays shorter than kSmallest come back zeroed and are
 * not shelved, and that the shelf keeps at most kKept arrays, the newest ones. Last, it checks
 * that CopyOf and CopyBytes copy exactly, even into stale reused arrays.
 */
#include "core/imaging/PixelPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/imaging/RgbImage.h"

using Quorvel::Core::Imaging::CopyBytes;
using Quorvel::Core::Imaging::PixelPool;
using Quorvel::Core::Imaging::RgbImage;

namespace {

// Three times kSmallest clears the keeping limit and divides by 3, so the array is also a valid
// 1-pixel-high RgbImage of width kLarge / 3.
constexpr size_t kLarge = PixelPool::kSmallest * 3;  // long enough to be kept

// Each byte is the top 8 bits of a linear congruential state advanced once per byte, so different
// seeds give unrelated contents.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

}  // namespace

TEST(PixelPool, ALetGoArrayOfTheSameLengthComesBack) {
  const uint8_t* first = nullptr;
  {
    auto a = PixelPool::Take(kLarge);
    ASSERT_EQ(a->size(), kLarge);
    std::memset(a->data(), 0x5A, kLarge);
    first = a->data();
  }
  // The array comes back from a thread that did not take it, too.
  auto b = PixelPool::Take(kLarge);
  EXPECT_EQ(b->data(), first);
  // Moving b into the thread and resetting it there makes that thread the one that releases the
  // array.
  std::thread([moved = std::move(b)]() mutable { moved.reset(); }).join();
  const auto c = PixelPool::Take(kLarge);
  EXPECT_EQ(c->data(), first);
  // Another length never takes it, and gets exactly its own length.
  const auto d = PixelPool::Take(kLarge + 3);
  EXPECT_EQ(d->size(), kLarge + 3);
  EXPECT_NE(d->data(), first);
}

TEST(PixelPool, AnArrayAnImageStillHoldsIsNotHandedOut) {
  auto a = PixelPool::Take(kLarge);
  std::memset(a->data(), 7, kLarge);
  const RgbImage image(static_cast<int32_t>(kLarge / 3), 1, a);
  // After this only the image holds the array, so the pool must still treat it as in use; the 9s
  // written into b must leave the image's 7s intact.
  a.reset();
  const auto b = PixelPool::Take(kLarge);
  EXPECT_NE(b->data(), image.Bytes().data());
  std::memset(b->data(), 9, kLarge);
  for (const uint8_t v : image.Bytes()) ASSERT_EQ(v, 7);
}

TEST(PixelPool, SmallArraysAreZeroedAndNotKept) {
  const size_t before = PixelPool::Shelved();
  for (const size_t n : {size_t{0}, size_t{1}, PixelPool::kSmallest - 1}) {
    {
      const auto a = PixelPool::Take(n);
      ASSERT_EQ(a->size(), n);
      for (const uint8_t v : *a) ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(PixelPool::Shelved(), before) << n;
  }
}

TEST(PixelPool, TheShelfHoldsAtMostItsCount) {
  std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
  // Each length differs, so releasing them shelves kKept + 2 separate arrays and the cap must drop
  // two.
  for (size_t i = 0; i < PixelPool::kKept + 2; ++i) held.push_back(PixelPool::Take(kLarge + i));
  held.clear();
  EXPECT_EQ(PixelPool::Shelved(), PixelPool::kKept);
  // The newest are the ones kept.
  const auto newest = PixelPool::Take(kLarge + PixelPool::kKept + 1);
  EXPECT_EQ(PixelPool::Shelved(), PixelPool::kKept - 1);
}

TEST(PixelPool, CopiesEqualTheirSourceOverKeptArrays) {
  // Lengths about the small limit and about the copy's chunks, odd ones included; each copy goes into a
  // kept array first filled with other bytes.
  const size_t lengths[] = {0,
                            1,
                            PixelPool::kSmallest - 1,
                            PixelPool::kSmallest,
                            524287,
                            524289,
                            (size_t{1} << 20) + 17,
                            1280 * 720 * 3,
                            1921 * 1079 * 3};
  uint32_t seed = 3;
  for (const size_t n : lengths) {
    {
      // For lengths at or above kSmallest this shelves an array full of 0xA5, which CopyOf then
      // likely reuses, so every byte must be overwritten.
      const auto stale = PixelPool::Take(n);
      if (n > 0) std::memset(stale->data(), 0xA5, n);
    }
    const std::vector<uint8_t> src = Pattern(n, seed++);
    const auto copy = PixelPool::CopyOf(src);
    EXPECT_TRUE(*copy == src) << n;

    // One guard byte of 0xEE on each side catches writes before or past the n copied bytes.
    std::vector<uint8_t> into(n + 2, 0xEE);
    CopyBytes(src.data(), n, into.data() + 1);
    EXPECT_EQ(into.front(), 0xEE) << n;
    EXPECT_EQ(into.back(), 0xEE) << n;
    EXPECT_TRUE(std::equal(src.begin(), src.end(), into.begin() + 1)) << n;
  }
}
