#pragma once
// The backend's host-side conversions, straight through a buffer's own memory.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

// The first Length() bytes, 0..255, widened to floats into the buffer (bytes holds at least that many).
inline void UploadBytes(Platform::Gpu::Buffer& buffer, std::span<const uint8_t> bytes) {
  const std::span<float> dst = buffer.HostFloats();
  std::transform(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dst.size()), dst.begin(),
                 [](uint8_t v) { return static_cast<float>(v); });
}

// The low 8 bits of each int32 result; the shaders have clamped them to 0..255 already.
inline std::vector<uint8_t> ReadBytes(const Platform::Gpu::Buffer& buffer) {
  const std::span<const int32_t> src = buffer.HostInts();
  std::vector<uint8_t> out(src.size());
  std::transform(src.begin(), src.end(), out.begin(),
                 [](int32_t v) { return static_cast<uint8_t>(v & 0xff); });
  return out;
}

}  // namespace Quorvel::Windows
