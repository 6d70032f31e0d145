#pragma once
#include <cstddef>
#include <cstdint>

namespace Quorvel::Engine {

// What the capture thread needs to know of the frames it reads and makes.
struct CaptureGeometry {
  uint32_t CaptureWidth = 0;
  uint32_t CaptureHeight = 0;
  int32_t Stride = 0;      // bytes between RGB32 rows; negative for bottom-up images; never 0 after start-up
  uint32_t Downscale = 1;  // DS
  uint32_t ProcessingWidth = 0;
  uint32_t ProcessingHeight = 0;

  size_t CaptureBytes() const { return size_t{CaptureWidth} * CaptureHeight * 3; }
  size_t ProcessingBytes() const { return size_t{ProcessingWidth} * ProcessingHeight * 3; }
};

}  // namespace Quorvel::Engine
