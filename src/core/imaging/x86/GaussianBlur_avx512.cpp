// The blur passes compiled for AVX512-capable processors (this file's own compiler flags, see
// cmake/parts/simd.cmake); chosen at run time only when the processor has the instruction set.
#include "core/imaging/BlurPasses.h"

#if defined(__x86_64__) && defined(QUORVEL_HAVE_AVX512)
#define QUORVEL_VEC_BYTES 64
#include "core/imaging/BlurPasses.inl"

namespace Quorvel::Core::Imaging {

const BlurPasses* Avx512BlurPasses() {
  static const BlurPasses passes{"avx512", HorizontalPass, VerticalPass};
  return &passes;
}

}  // namespace Quorvel::Core::Imaging

#else

namespace Quorvel::Core::Imaging {

const BlurPasses* Avx512BlurPasses() {
  return nullptr;
}

}  // namespace Quorvel::Core::Imaging

#endif
