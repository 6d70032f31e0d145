#pragma once
// The run-time choice among the per-instruction-set twins of a kernel table: the widest twin this processor
// runs first, the generic one (which every machine runs) last. Only files built for the baseline
// instruction set include this.
#include <array>
#include <cstddef>
#include <vector>

namespace Quorvel::Core::Imaging {

// Instruction sets with twins, narrowest first.
enum class InstructionSet { Generic, Avx2, Avx512 };

// The widest of them this processor runs, whatever this build holds twins for.
InstructionSet ProcessorInstructionSet();

// The widest set whose twins the entry points run; tests lower it so that the narrower twins run through
// the same entry points on any machine. Nothing else sets it; it is read with one relaxed load per call.
InstructionSet InstructionSetCap();
void SetInstructionSetCapForTests(InstructionSet cap);

// avx512 and avx2 are null when the build has no twin for that set.
template <class Table>
class TwinChoice {
 public:
  TwinChoice(const Table* avx512, const Table* avx2, const Table& generic) {
    const InstructionSet widest = ProcessorInstructionSet();
    if (avx512 && widest >= InstructionSet::Avx512) runs_.push_back(avx512);
    if (avx2 && widest >= InstructionSet::Avx2) runs_.push_back(avx2);
    runs_.push_back(&generic);
    upTo_.fill(&generic);
    if (avx2 && widest >= InstructionSet::Avx2) upTo_[Level(InstructionSet::Avx2)] = avx2;
    upTo_[Level(InstructionSet::Avx512)] = runs_.front();
  }

  // The twins this binary holds and this processor runs, widest first; the generic one is always last.
  const std::vector<const Table*>& Runnable() const { return runs_; }
  // The twin the entry points run: the widest of them within the cap.
  const Table& Chosen() const { return *upTo_[Level(InstructionSetCap())]; }

 private:
  static size_t Level(InstructionSet s) { return static_cast<size_t>(s); }
  std::vector<const Table*> runs_;
  std::array<const Table*, 3> upTo_{};
};

}  // namespace Quorvel::Core::Imaging
