#pragma once
// The two passes of the separable Gaussian blur over part of a frame, once per instruction set. Every
// output element sums its taps in kernel order as acc = k[j]*v + acc, starting from 0; a twin only runs
// independent elements side by side in vector lanes, never one element's taps, and no twin is built with
// fused multiply-add, so every twin gives the same bits.
#include <cstdint>

namespace Quorvel::Core::Imaging {

struct BlurPasses {
  const char* name;
  // Rows [y0, y1), columns [x0, x1), every channel: out(x, y, c) = sum over j of k[j] *
  // in(clamp(x + j - r, 0, width - 1), y, c). rowScratch holds at least (x1 - x0 + 2r) * channels doubles.
  void (*horizontal)(const double* in, double* out, int32_t width, int32_t channels, const double* k,
                     int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1, double* rowScratch);
  // The same down the columns: taps read rows clamp(y + j - r, 0, height - 1).
  void (*vertical)(const double* in, double* out, int32_t width, int32_t height, int32_t channels,
                   const double* k, int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
};

// Plain C++ vectors of the baseline instruction set; every machine runs them.
const BlurPasses& GenericBlurPasses();
// Twins built for one instruction set; null when this build has none for it. The choice among them is
// GaussianBlur's (this header is also read by files built for wider instruction sets).
const BlurPasses* Avx2BlurPasses();
const BlurPasses* Avx512BlurPasses();

}  // namespace Quorvel::Core::Imaging
