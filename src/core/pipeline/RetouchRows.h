#pragma once
// The per-row pieces of skin smoothing's fast path, once per instruction set. Each output element keeps the
// plain loop's operations in their order; a twin only runs independent elements side by side in vector
// lanes, and no twin is built with fused multiply-add, so every twin gives the same bits.
#include <cstdint>
#include <vector>

namespace Quorvel::Core::Pipeline {

struct RetouchRows {
  const char* name;
  // The fine blur's first pass over one row straight from its bytes: columns [x0, x1), every channel,
  // dst[(x - x0) channels + c] = sum over j of k[j] unit[row(clamp(x + j - r, 0, width - 1), c)], in tap
  // order from 0. rowScratch holds at least (x1 - x0 + 2r) channels doubles.
  void (*horizontal)(const uint8_t* row, const double* unit, double* dst, int32_t width, int32_t channels,
                     const double* k, int32_t r, int32_t x0, int32_t x1, double* rowScratch);
  // A bilinear row from the products of its two source rows with the column fractions:
  // dst[i] = ((pa[i](1 - b) + qa[i](1 - b)) + pb[i] b) + qb[i] b.
  void (*gridRow)(const double* pa, const double* qa, const double* pb, const double* qb, double b,
                  double* dst, int64_t count);
  // One output row: fine[i] is the fine blur's second pass over the 2r + 1 rows taps[j] (each already at
  // element 0 of the row), summed in tap order from 0; value = clamp(unit[px[i]] - s[i] (fine[i] - base[i]),
  // 0, 1) and out[i] is 255 value rounded half to even (NaN gives 0).
  void (*outputRow)(const double* const* taps, const double* k, int32_t n, const double* base,
                    const double* s, const uint8_t* px, const double* unit, uint8_t* out, int64_t count);
};

// Plain C++ vectors of the baseline instruction set; every machine runs them.
const RetouchRows& GenericRetouchRows();
// Twins built for one instruction set; null when this build has none for it.
const RetouchRows* Avx2RetouchRows();
const RetouchRows* Avx512RetouchRows();
// The twins this binary holds and this processor runs, widest first; the generic one is always last.
const std::vector<const RetouchRows*>& AvailableRetouchRows();

}  // namespace Quorvel::Core::Pipeline
