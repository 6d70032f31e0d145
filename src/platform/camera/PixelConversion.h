#pragma once
// Conversions of the formats cameras deliver into RGB32: rows of width * 4 bytes B, G, R, X (X = 255),
// top-down. Each returns false, leaving `dst` in an unspecified state, when `src` is too short for the
// image or cannot be decoded, or `dst` is not exactly width * height * 4 bytes.
#include <cstdint>
#include <span>

namespace Quorvel::Platform::Camera {

// YUYV (YUY2): Y0 U Y1 V per two pixels, rows of `stride` bytes. BT.601 video range.
bool YuyvToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t stride,
                std::span<uint8_t> dst);

// NV12: a Y plane of `height` rows of `stride` bytes, followed by the interleaved U, V plane at half
// resolution with the same stride. BT.601 video range.
bool Nv12ToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t stride,
                std::span<uint8_t> dst);

// One JPEG image (Motion-JPEG frame, Huffman tables optional) of exactly width x height.
bool MjpegToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, std::span<uint8_t> dst);

}  // namespace Quorvel::Platform::Camera
