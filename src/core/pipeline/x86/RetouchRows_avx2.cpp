// Skin smoothing's row pieces compiled for AVX2-capable processors (this file's own compiler flags, see
// cmake/parts/simd.cmake); chosen at run time only when the processor has the instruction set.
#include "core/pipeline/RetouchRows.h"

#if defined(__x86_64__) && defined(QUORVEL_HAVE_AVX2)
#define QUORVEL_VEC_BYTES 32
#include "core/pipeline/RetouchRows.inl"

namespace Quorvel::Core::Pipeline {

const RetouchRows* Avx2RetouchRows() {
  static const RetouchRows rows{"avx2", HorizontalFromBytes, OutputRow, OutputRowPair};
  return &rows;
}

}  // namespace Quorvel::Core::Pipeline

#else

namespace Quorvel::Core::Pipeline {

const RetouchRows* Avx2RetouchRows() {
  return nullptr;
}

}  // namespace Quorvel::Core::Pipeline

#endif
