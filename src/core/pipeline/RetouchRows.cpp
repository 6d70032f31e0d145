#include "core/pipeline/RetouchRows.h"

#include "core/imaging/Twins.h"

// The generic twin: vectors of 16 bytes, which every x86-64 and ARM64 processor has.
#define QUORVEL_VEC_BYTES 16
#include "core/pipeline/RetouchRows.inl"

namespace Quorvel::Core::Pipeline {

const RetouchRows& GenericRetouchRows() {
  static const RetouchRows rows{"generic", HorizontalFromBytes, OutputRow, OutputRowPair};
  return rows;
}

const std::vector<const RetouchRows*>& AvailableRetouchRows() {
  static const std::vector<const RetouchRows*> available =
      Imaging::TwinsThisProcessorRuns(Avx512RetouchRows(), Avx2RetouchRows(), GenericRetouchRows());
  return available;
}

}  // namespace Quorvel::Core::Pipeline
