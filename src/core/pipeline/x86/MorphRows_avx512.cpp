// Reshaping's per-element loops compiled for AVX512-capable processors (this file's own compiler flags, see
// cmake/parts/simd.cmake); chosen at run time only when the processor has the instruction set.
#include "core/pipeline/MorphRows.h"

#if defined(__x86_64__) && defined(QUORVEL_HAVE_AVX512)
#define QUORVEL_VEC_BYTES 64
#include "core/pipeline/MorphRows.inl"

namespace Quorvel::Core::Pipeline {

const MorphRows* Avx512MorphRows() {
  static const MorphRows rows{"avx512", VectorRow, VectorFill, ServesFrame};
  return &rows;
}

}  // namespace Quorvel::Core::Pipeline

#else

namespace Quorvel::Core::Pipeline {

const MorphRows* Avx512MorphRows() {
  return nullptr;
}

}  // namespace Quorvel::Core::Pipeline

#endif
