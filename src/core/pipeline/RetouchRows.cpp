#include "core/pipeline/RetouchRows.h"

// The generic twin: vectors of 16 bytes, which every x86-64 and ARM64 processor has.
#define QUORVEL_VEC_BYTES 16
#include "core/pipeline/RetouchRows.inl"

namespace Quorvel::Core::Pipeline {

const RetouchRows& GenericRetouchRows() {
  static const RetouchRows rows{"generic", HorizontalFromBytes, OutputRow, OutputRowPair};
  return rows;
}

const std::vector<const RetouchRows*>& AvailableRetouchRows() {
  static const std::vector<const RetouchRows*> available = [] {
    std::vector<const RetouchRows*> v;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (Avx512RetouchRows() && __builtin_cpu_supports("avx512f")) v.push_back(Avx512RetouchRows());
    if (Avx2RetouchRows() && __builtin_cpu_supports("avx2")) v.push_back(Avx2RetouchRows());
#endif
    v.push_back(&GenericRetouchRows());
    return v;
  }();
  return available;
}

}  // namespace Quorvel::Core::Pipeline
