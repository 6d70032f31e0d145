// The chunked host conversions (levels, floats and packed pixels) must give every element exactly as the
// element-by-element loop does, however the length falls against the chunk size, and refuse a host array
// shorter than the buffer.
#include "windows/HostConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/errors/Exceptions.h"

namespace {

namespace Gpu = Quorvel::Platform::Gpu;
using Quorvel::Windows::kConversionGrain;

constexpr int64_t kLengths[] = {
    1, 7, kConversionGrain - 1, kConversionGrain, kConversionGrain + 1, 3 * kConversionGrain + 5};

TEST(HostConversions, BytesGoUpAsTheirLevels) {
  Gpu::Device& device = Gpu::Device::Default();
  std::mt19937 rng(7);
  for (const int64_t n : kLengths) {
    // One byte more than the buffer: only the first n are taken.
    std::vector<uint8_t> bytes(static_cast<size_t>(n) + 1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Gpu::Buffer buffer(device, Gpu::BufferAccess::ReadWrite, n);
    Quorvel::Windows::UploadBytes(buffer, bytes);
    const std::vector<float> up = buffer.ReadFloats();
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(up[size_t(i)], float(bytes[size_t(i)])) << n << " at " << i;
  }
}

// A pixel goes up as R | G << 8 | B << 16, and a word comes back as its three low bytes in that order
// (whatever its top byte holds).
TEST(HostConversions, PixelsGoUpAsPackedWordsAndComeBackAsTheirBytes) {
  Gpu::Device& device = Gpu::Device::Default();
  std::mt19937 rng(5);
  for (const int64_t n : kLengths) {
    // One pixel more than the buffer: only the first n are taken.
    std::vector<uint8_t> bytes(static_cast<size_t>(n + 1) * 3);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Gpu::Buffer buffer(device, Gpu::BufferAccess::ReadWrite, n);
    Quorvel::Windows::UploadPixels(buffer, bytes);
    const std::vector<int32_t> up = buffer.ReadInts();
    for (int64_t p = 0; p < n; ++p) {
      const auto i = static_cast<size_t>(p) * 3;
      const uint32_t want = bytes[i] | (uint32_t{bytes[i + 1]} << 8) | (uint32_t{bytes[i + 2]} << 16);
      ASSERT_EQ(static_cast<uint32_t>(up[size_t(p)]), want) << n << " at " << p;
    }

    std::vector<int32_t> words(static_cast<size_t>(n));
    for (auto& v : words) v = static_cast<int32_t>(rng());
    buffer.Upload(words);
    const std::vector<uint8_t> down = Quorvel::Windows::ReadPixels(buffer);
    ASSERT_EQ(down.size(), size_t(n) * 3);
    for (int64_t p = 0; p < n; ++p) {
      const auto w = static_cast<uint32_t>(words[size_t(p)]);
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(down[size_t(p) * 3 + c], uint8_t(w >> (8 * c))) << n << " at " << p << " channel " << c;
      }
    }
  }
}

TEST(HostConversions, FloatsRoundTripBitForBit) {
  Gpu::Device& device = Gpu::Device::Default();
  std::mt19937 rng(11);
  for (const int64_t n : kLengths) {
    std::vector<float> values(static_cast<size_t>(n));
    for (auto& v : values) {
      const uint32_t bits = static_cast<uint32_t>(rng());
      std::memcpy(&v, &bits, sizeof v);  // any pattern, NaNs included
    }
    Gpu::Buffer buffer(device, Gpu::BufferAccess::ReadWrite, n);
    Quorvel::Windows::UploadFloats(buffer, values);
    const std::vector<float> back = Quorvel::Windows::ReadFloatsOf(buffer);
    ASSERT_EQ(back.size(), values.size());
    EXPECT_EQ(std::memcmp(back.data(), values.data(), values.size() * sizeof(float)), 0) << n;
  }
}

TEST(HostConversions, RefuseAHostArrayShorterThanTheBuffer) {
  Gpu::Device& device = Gpu::Device::Default();
  const int64_t n = kConversionGrain + 1;
  Gpu::Buffer buffer(device, Gpu::BufferAccess::ReadWrite, n);
  const std::vector<uint8_t> bytes(static_cast<size_t>(n - 1));
  const std::vector<float> floats(static_cast<size_t>(n - 1));
  EXPECT_THROW(Quorvel::Windows::UploadBytes(buffer, bytes), Quorvel::Core::ArgumentError);
  const std::vector<uint8_t> pixels(static_cast<size_t>(n) * 3 - 1);
  EXPECT_THROW(Quorvel::Windows::UploadPixels(buffer, pixels), Quorvel::Core::ArgumentError);
  EXPECT_THROW(Quorvel::Windows::UploadFloats(buffer, floats), Quorvel::Core::ArgumentError);
}

}  // namespace
