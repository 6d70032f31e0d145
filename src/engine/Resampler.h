#pragma once
// Bilinear resampling of packed RGB24 frames to the publishing size, in single precision with truncated
// results and no half-pixel offset: destination pixel 0 samples source pixel 0.
#include <cstdint>
#include <span>

namespace Quorvel::Engine {

// src holds srcWidth x srcHeight x 3 bytes, dst dstWidth x dstHeight x 3; every size at least 1.
// Throws std::length_error when a buffer does not match its size.
void ResampleBilinear(std::span<const uint8_t> src, uint32_t srcWidth, uint32_t srcHeight,
                      std::span<uint8_t> dst, uint32_t dstWidth, uint32_t dstHeight);

}  // namespace Quorvel::Engine
