#pragma once
// The per-row pieces of skin smoothing's fast path, once per instruction set. Each output element keeps the
// plain loop's operations in their order; a twin only runs independent elements side by side in vector
// lanes, and no twin is built with fused multiply-add, so every twin gives the same bits.
#include <cstdint>
#include <vector>

namespace Quorvel::Core::Pipeline {

// What one output row reads. A bilinear row is given by the products of its two source rows with the
// columns' fractions and its own fraction b: value[i] = ((p0[i](1 - b) + q0[i](1 - b)) + p1[i] b) + q1[i] b.
struct BilinearRow {
  const double *p0 = nullptr, *q0 = nullptr, *p1 = nullptr, *q1 = nullptr;
  double b = 0;
};

struct RetouchOutputRow {
  // fine[i] = sum over j < n of k[j] taps[j][i], in tap order from 0 (the fine blur's second pass).
  const double* const* taps = nullptr;
  const double* k = nullptr;
  int32_t n = 0;
  // s[i] = mask row value times strength.
  BilinearRow mask;
  double strength = 0;
  // base[i]: the bilinear row, or with baseRow set, baseRow[i] itself.
  BilinearRow base;
  const double* baseRow = nullptr;
  // value = clamp(unit[px[i]] - s[i] (fine[i] - base[i]), 0, 1); out[i] is 255 value rounded half to even
  // (NaN gives 0).
  const uint8_t* px = nullptr;
  const double* unit = nullptr;
  uint8_t* out = nullptr;
  int64_t count = 0;
};

struct RetouchRows {
  const char* name;
  // The fine blur's first pass over one row straight from its bytes: columns [x0, x1), every channel,
  // dst[(x - x0) channels + c] = sum over j of k[j] unit[row(clamp(x + j - r, 0, width - 1), c)], in tap
  // order from 0. rowScratch holds at least (x1 - x0 + 2r) channels doubles.
  void (*horizontal)(const uint8_t* row, const double* unit, double* dst, int32_t width, int32_t channels,
                     const double* k, int32_t r, int32_t x0, int32_t x1, double* rowScratch);
  // One output row of count elements (every channel of each pixel).
  void (*outputRow)(const RetouchOutputRow& row);
  // Two rows alike in everything but their taps, mask and base rows, bytes and output, as two outputRow
  // calls give them.
  void (*outputRowPair)(const RetouchOutputRow& first, const RetouchOutputRow& second);
};

// Plain C++ vectors of the baseline instruction set; every machine runs them.
const RetouchRows& GenericRetouchRows();
// Twins built for one instruction set; null when this build has none for it.
const RetouchRows* Avx2RetouchRows();
const RetouchRows* Avx512RetouchRows();
// The twins this binary holds and this processor runs, widest first; the generic one is always last.
const std::vector<const RetouchRows*>& AvailableRetouchRows();
// The one the entry points run: the widest within the instruction-set cap (core/imaging/Twins.h).
const RetouchRows& ChosenRetouchRows();

}  // namespace Quorvel::Core::Pipeline
