#pragma once
// The run-time choice among the per-instruction-set twins of a kernel table: the widest twin this processor
// runs first, the generic one (which every machine runs) last. Only files built for the baseline
// instruction set include this.
#include <vector>

namespace Quorvel::Core::Imaging {

// avx512 and avx2 are null when the build has no twin for that set.
template <class Table>
std::vector<const Table*> TwinsThisProcessorRuns(const Table* avx512, const Table* avx2,
                                                 const Table& generic) {
  std::vector<const Table*> v;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (avx512 && __builtin_cpu_supports("avx512f")) v.push_back(avx512);
  if (avx2 && __builtin_cpu_supports("avx2")) v.push_back(avx2);
#endif
  v.push_back(&generic);
  return v;
}

}  // namespace Quorvel::Core::Imaging
