#pragma once
// Runs the ordinary entry points through each instruction set's twins in turn, whatever the widest one this
// processor has: the cap is lowered for the body and put back afterwards.
#include <vector>

#include "core/imaging/Twins.h"

namespace QuorvelTest {

using Quorvel::Core::Imaging::InstructionSet;

inline const char* Name(InstructionSet s) {
  switch (s) {
    case InstructionSet::Generic:
      return "generic";
    case InstructionSet::Avx2:
      return "avx2";
    case InstructionSet::Avx512:
      return "avx512";
  }
  return "?";
}

// The sets this processor runs, narrowest first. A set it lacks cannot be tested here.
inline std::vector<InstructionSet> InstructionSetsThisProcessorRuns() {
  std::vector<InstructionSet> sets;
  const InstructionSet widest = Quorvel::Core::Imaging::ProcessorInstructionSet();
  for (InstructionSet s : {InstructionSet::Generic, InstructionSet::Avx2, InstructionSet::Avx512}) {
    if (s <= widest) sets.push_back(s);
  }
  return sets;
}

class ScopedInstructionSetCap {
 public:
  explicit ScopedInstructionSetCap(InstructionSet cap)
      : before_(Quorvel::Core::Imaging::InstructionSetCap()) {
    Quorvel::Core::Imaging::SetInstructionSetCapForTests(cap);
  }
  ~ScopedInstructionSetCap() { Quorvel::Core::Imaging::SetInstructionSetCapForTests(before_); }
  ScopedInstructionSetCap(const ScopedInstructionSetCap&) = delete;
  ScopedInstructionSetCap& operator=(const ScopedInstructionSetCap&) = delete;

 private:
  InstructionSet before_;
};

}  // namespace QuorvelTest
