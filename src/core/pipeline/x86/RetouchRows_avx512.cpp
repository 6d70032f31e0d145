// Skin smoothing's row pieces compiled for AVX512-capable processors (this file's own compiler flags, see
// cmake/parts/simd.cmake); chosen at run time only when the processor has the instruction set.
#include "core/pipeline/RetouchRows.h"

#if defined(__x86_64__) && defined(QUORVEL_HAVE_AVX512)
#define QUORVEL_VEC_BYTES 64
#include "core/pipeline/RetouchRows.inl"

namespace Quorvel::Core::Pipeline {

const RetouchRows* Avx512RetouchRows() {
  static const RetouchRows rows{"avx512", HorizontalFromBytes, OutputRow, OutputRowPair};
  return &rows;
}

}  // namespace Quorvel::Core::Pipeline

#else

namespace Quorvel::Core::Pipeline {

const RetouchRows* Avx512RetouchRows() {
  return nullptr;
}

}  // namespace Quorvel::Core::Pipeline

#endif
