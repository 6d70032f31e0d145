/*
 * Reports the widest instruction set this processor runs, and holds the process-wide cap on which
 * twins the entry points choose, which only tests lower.
 */
#include "core/imaging/Twins.h"

#include <atomic>

namespace Quorvel::Core::Imaging {

namespace {

// Starts at the widest set, so by default the cap limits nothing and each chosen twin is the
// widest the processor runs.
std::atomic<InstructionSet> cap{InstructionSet::Avx512};

}  // namespace

InstructionSet ProcessorInstructionSet() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The wide twins use the narrower set's instructions too.
  if (!__builtin_cpu_supports("avx2")) return InstructionSet::Generic;
  return __builtin_cpu_supports("avx512f") ? InstructionSet::Avx512 : InstructionSet::Avx2;
#else
  return InstructionSet::Generic;
#endif
}

InstructionSet InstructionSetCap() {
  return cap.load(std::memory_order_relaxed);
}

void SetInstructionSetCapForTests(InstructionSet c) {
  cap.store(c, std::memory_order_relaxed);
}

}  // namespace Quorvel::Core::Imaging
