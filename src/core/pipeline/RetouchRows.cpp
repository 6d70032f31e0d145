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

namespace {

const Imaging::TwinChoice<RetouchRows>& Twins() {
  // Never destroyed: a de-ageing worker left running may still call in while the process exits.
  static const auto* twins =
      new Imaging::TwinChoice<RetouchRows>(Avx512RetouchRows(), Avx2RetouchRows(), GenericRetouchRows());
  return *twins;
}

}  // namespace

const std::vector<const RetouchRows*>& AvailableRetouchRows() {
  return Twins().Runnable();
}

const RetouchRows& ChosenRetouchRows() {
  return Twins().Chosen();
}

}  // namespace Quorvel::Core::Pipeline
