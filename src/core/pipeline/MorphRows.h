#pragma once
// The per-element loops of reshaping without a backend (one output row of the warp, one triangle's span of
// field cells), once per instruction set. Every element keeps the plain loop's operations in their order, in
// double precision; a twin only runs neighbouring elements side by side in vector lanes, and no twin is
// built with fused multiply-add, so every twin gives the same bits.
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

// Cells ka..kb of one field row covered by a triangle with corners (px, py) in grid units: cell k, centre
// cx = k + 0.5, has b1 = ((cx - px0) ey2 - c1) / area, b2 = (c2 - (cx - px0) ey1) / area, b0 = 1 - b1 - b2;
// where none is below 0 it takes dx0 b0 + dx1 b1 + dx2 b2 (and so dy), summed in that order; other cells
// keep what they hold.
struct MorphFillSpan {
  double px0 = 0, ey1 = 0, ey2 = 0, c1 = 0, c2 = 0, area = 1;
  double dx[3] = {}, dy[3] = {};
  int32_t ka = 0, kb = -1;
  // The field row: cell k's dx at 2k, dy at 2k + 1.
  double* cells = nullptr;
};

struct MorphRows {
  const char* name;
  void (*warpRow)(const MorphWarpRow& row);
  void (*fillSpan)(const MorphFillSpan& span);
  // Whether the twin serves a frame of this many bytes (the vector ones address it with 32-bit offsets and
  // read four bytes at a time).
  bool (*serves)(int64_t frameBytes);
};

// The plain per-element loops of the baseline instruction set; every machine runs it.
const MorphRows& GenericMorphRows();
// Twins built for one instruction set; null when this build has none for it.
const MorphRows* Avx2MorphRows();
const MorphRows* Avx512MorphRows();
// The twins this binary holds and this processor runs, widest first; the generic one is always last.
const std::vector<const MorphRows*>& AvailableMorphRows();
// The one the entry points run: the widest within the instruction-set cap (core/imaging/Twins.h).
const MorphRows& ChosenMorphRows();

}  // namespace Quorvel::Core::Pipeline
