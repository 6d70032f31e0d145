/*
 * Provides the plain loops of the reshaping warp and field fill, and picks which instruction-set
 * twin runs them. PlainRow samples the displacement field bilinearly at each output column, steps
 * back by that displacement and bilinearly reads three source bytes. PlainFill writes barycentric
 * blends of a triangle's corner displacements into the field cells it covers. Twins() builds one
 * TwinChoice over the AVX-512, AVX2 and generic tables on first use, and AvailableMorphRows and
 * ChosenMorphRows both read from it.
 */
#include "core/pipeline/MorphRows.h"

#include "core/imaging/Twins.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"

namespace Quorvel::Core::Pipeline {

namespace {

void PlainRow(const MorphWarpRow& r) {
  const int32_t W = r.width, H = r.height;
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  uint8_t* o = r.out;
  for (int64_t i = 0; i < r.count; ++i) {
    const size_t c0 = static_cast<size_t>(r.i0[i]), c1 = static_cast<size_t>(r.i1[i]);
    const double a = r.a[i];
    const double dx = BilinearTaps::Mix(r.r0[c0], r.r0[c1], r.r1[c0], r.r1[c1], a, r.b);
    const double dy = BilinearTaps::Mix(r.r0[c0 + 1], r.r0[c1 + 1], r.r1[c0 + 1], r.r1[c1 + 1], a, r.b);
    // The field holds forward displacements, so output point (u, v) reads its content from (u -
    // dx, v - dy); the -0.5 puts pixel centres on whole taps, e.g. u = 0.5/W with no displacement
    // gives position 0.
    const BilinearTaps::Axis sx((r.u[i] - dx) * W - 0.5, W), sy((r.v - dy) * H - 0.5, H);
    const uint8_t* p0 = r.src + sy.i0 * rowBytes;
    const uint8_t* p1 = r.src + sy.i1 * rowBytes;
    const size_t x0 = sx.i0 * 3, x1 = sx.i1 * 3;
    for (size_t ch = 0; ch < 3; ++ch) {
      *o++ = CompositeMath::ToByte(
          BilinearTaps::Mix(p0[x0 + ch], p0[x1 + ch], p1[x0 + ch], p1[x1 + ch], sx.f, sy.f));
    }
  }
}

void PlainFill(const MorphFillSpan& s) {
  for (int32_t k = s.ka; k <= s.kb; ++k) {
    const double cx = k + 0.5;
    // Only cx changes from cell to cell; px0, ey1, ey2, c1, c2 and area stay fixed over the span.
    const double b1 = ((cx - s.px0) * s.ey2 - s.c1) / s.area;
    const double b2 = (s.c2 - (cx - s.px0) * s.ey1) / s.area;
    const double b0 = 1 - b1 - b2;
    if (b0 < 0 || b1 < 0 || b2 < 0) continue;  // centres on an edge count as inside
    double* cell = s.cells + static_cast<size_t>(k) * 2;
    cell[0] = s.dx[0] * b0 + s.dx[1] * b1 + s.dx[2] * b2;
    cell[1] = s.dy[0] * b0 + s.dy[1] * b1 + s.dy[2] * b2;
  }
}

// The plain loops use size_t offsets and read single bytes, so they serve frames of any size.
bool ServesAny(int64_t) {
  return true;
}

}  // namespace

const MorphRows& GenericMorphRows() {
  static const MorphRows rows{"generic", PlainRow, PlainFill, ServesAny};
  return rows;
}

namespace {

const Imaging::TwinChoice<MorphRows>& Twins() {
  // Never destroyed: a de-ageing worker left running may still call in while the process exits.
  static const auto* twins =
      new Imaging::TwinChoice<MorphRows>(Avx512MorphRows(), Avx2MorphRows(), GenericMorphRows());
  return *twins;
}

}  // namespace

const std::vector<const MorphRows*>& AvailableMorphRows() {
  return Twins().Runnable();
}

const MorphRows& ChosenMorphRows() {
  return Twins().Chosen();
}

}  // namespace Quorvel::Core::Pipeline
