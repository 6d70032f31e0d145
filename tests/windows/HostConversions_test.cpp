// The chunked host conversions must give every element exactly as the element-by-element loop does, however
// the length falls against the chunk size, and refuse a host array shorter than the buffer.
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

TEST(HostConversions, BytesGoUpAsTheirLevelsAndLevelsComeBackAsTheirLowBytes) {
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

    // Values past 255 and below 0 keep their low 8 bits.
    std::vector<int32_t> levels(static_cast<size_t>(n));
    for (auto& v : levels) v = static_cast<int32_t>(rng());
    buffer.Upload(levels);
    const std::vector<uint8_t> down = Quorvel::Windows::ReadBytes(buffer);
    ASSERT_EQ(down.size(), size_t(n));
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(down[size_t(i)], uint8_t(levels[size_t(i)] & 0xff)) << n << " at " << i;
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
  EXPECT_THROW(Quorvel::Windows::UploadFloats(buffer, floats), Quorvel::Core::ArgumentError);
}

}  // namespace
