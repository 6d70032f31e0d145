#pragma once
// One output row of the reshaping warp without a backend, once per instruction set. Every pixel keeps the
// plain sampler's operations in their order, in double precision; a twin only runs neighbouring pixels side
// by side in vector lanes, and no twin is built with fused multiply-add, so every twin gives the same bytes.
#include <cstdint>
#include <vector>

namespace Quorvel::Core::Pipeline {

struct MorphWarpRow {
  // The source frame, width x height pixels of three bytes.
  const uint8_t* src = nullptr;
  int32_t width = 0, height = 0;
  // The field's two tap rows, their row fraction b and the output row's v = (y + 0.5)/height.
  const double *r0 = nullptr, *r1 = nullptr;
  double b = 0, v = 0;
  // Per output column: u = (x + 0.5)/width, the field's column fraction a and the element indices of its
  // two tap columns within a field row (dx there, dy one further on).
  const double *u = nullptr, *a = nullptr;
  const int32_t *i0 = nullptr, *i1 = nullptr;
  int64_t count = 0;
  // count pixels of three bytes.
  uint8_t* out = nullptr;
};

struct MorphWarpRows {
  const char* name;
  void (*row)(const MorphWarpRow& row);
  // Whether the twin serves a frame of this many bytes (the vector ones address it with 32-bit offsets and
  // read four bytes at a time).
  bool (*serves)(int64_t frameBytes);
};

// The plain per-pixel loop of the baseline instruction set; every machine runs it.
const MorphWarpRows& GenericMorphWarpRows();
// Twins built for one instruction set; null when this build has none for it.
const MorphWarpRows* Avx2MorphWarpRows();
const MorphWarpRows* Avx512MorphWarpRows();
// The twins this binary holds and this processor runs, widest first; the generic one is always last.
const std::vector<const MorphWarpRows*>& AvailableMorphWarpRows();

}  // namespace Quorvel::Core::Pipeline
