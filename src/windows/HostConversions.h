#pragma once
// The backend's host conversions: a byte image goes to the GPU as floats holding 0..255 unscaled, and an
// int32 result comes back as bytes by keeping the low 8 bits (the shaders have clamped it already). Both
// work straight on the buffer's memory, so no staging array is needed.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gpu/ComputeRunner.h"

namespace Quorvel::Windows {

// Writes the first buffer.Length() bytes (bytes must hold at least that many) as floats.
void UploadBytes(Platform::Gpu::Buffer& buffer, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadBytes(const Platform::Gpu::Buffer& buffer);

}  // namespace Quorvel::Windows
