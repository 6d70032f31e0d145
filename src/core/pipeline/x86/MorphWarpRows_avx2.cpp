// The reshaping warp's rows compiled for AVX2-capable processors (this file's own compiler flags, see
// cmake/parts/simd.cmake); chosen at run time only when the processor has the instruction set.
#include "core/pipeline/MorphWarpRows.h"

#if defined(__x86_64__) && defined(QUORVEL_HAVE_AVX2)
#define QUORVEL_VEC_BYTES 32
#include "core/pipeline/MorphWarpRows.inl"

namespace Quorvel::Core::Pipeline {

const MorphWarpRows* Avx2MorphWarpRows() {
  static const MorphWarpRows rows{"avx2", VectorRow, ServesFrame};
  return &rows;
}

}  // namespace Quorvel::Core::Pipeline

#else

namespace Quorvel::Core::Pipeline {

const MorphWarpRows* Avx2MorphWarpRows() {
  return nullptr;
}

}  // namespace Quorvel::Core::Pipeline

#endif
