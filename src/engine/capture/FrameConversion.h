#pragma once
// The capture thread's integer conversions: RGB32 samples into R, G, B rows, and the box downscale.
#include <cstdint>
#include <span>

#include "engine/capture/CaptureGeometry.h"

namespace Quorvel::Engine {

// Bytes a sample must hold for `geometry`: |stride| per row, the last row at least width * 4.
size_t RequiredSampleBytes(const CaptureGeometry& geometry);

// B, G, R, X pixels into R, G, B rows of capture width * 3 bytes, top row first; a negative stride reads
// a bottom-up image. False, with nothing written, when `src` is shorter than RequiredSampleBytes or `dst`
// is not CaptureBytes() long.
bool ConvertRgb32ToRgb24(std::span<const uint8_t> src, const CaptureGeometry& geometry,
                         std::span<uint8_t> dst);

// Capture frame (CaptureBytes()) to processing frame (ProcessingBytes()): DS 1 copies the top-left
// part, a larger DS averages DS x DS blocks, rounding down. False on buffers of the wrong size.
bool DownscaleFrame(std::span<const uint8_t> capture, const CaptureGeometry& geometry,
                    std::span<uint8_t> processing);

}  // namespace Quorvel::Engine
