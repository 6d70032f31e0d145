/*
 * Provides the plain loop for one output row of the reshaping warp and lists the warp-row twins
 * this processor can run. PlainRow samples the displacement field bilinearly per output pixel,
 * steps back by that displacement and bilinearly reads three source bytes. AvailableMorphWarpRows
 * probes the CPU once, on its first call, adds each built AVX-512 or AVX2 twin whose feature is
 * reported, widest first, and appends the generic one last.
 */
#include "core/pipeline/MorphWarpRows.h"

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

// Size_t offsets and single-byte reads let the plain loop serve every frame size.
bool ServesAny(int64_t) {
  return true;
}

}  // namespace

const MorphWarpRows& GenericMorphWarpRows() {
  static const MorphWarpRows rows{"generic", PlainRow, ServesAny};
  return rows;
}

const std::vector<const MorphWarpRows*>& AvailableMorphWarpRows() {
  static const std::vector<const MorphWarpRows*> available = [] {
    std::vector<const MorphWarpRows*> v;
#if defined(__x86_64__)
    // The CPU feature data is initialised before __builtin_cpu_supports is queried; inside the
    // static initialiser this happens once.
    __builtin_cpu_init();
    // A twin is listed only when this build holds it (non-null) and the processor reports the
    // feature; builds for other architectures list only the generic one.
    if (Avx512MorphWarpRows() && __builtin_cpu_supports("avx512f")) v.push_back(Avx512MorphWarpRows());
    if (Avx2MorphWarpRows() && __builtin_cpu_supports("avx2")) v.push_back(Avx2MorphWarpRows());
#endif
    v.push_back(&GenericMorphWarpRows());
    return v;
  }();
  return available;
}

}  // namespace Quorvel::Core::Pipeline
