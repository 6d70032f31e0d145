/*
 * Gives FaceBox equality, hashing and text by applying the Maths record helpers to its five fields
 * in the order YMin, XMin, YMax, XMax, Score.
 */
#include "core/detect/FaceBox.h"

#include "core/maths/DoubleValue.h"

namespace Quorvel::Core::Detect {

using Maths::RecordEquals;
using Maths::RecordHash;
using Maths::ShortestText;

bool FaceBox::operator==(const FaceBox& o) const {
  return RecordEquals(YMin, o.YMin) && RecordEquals(XMin, o.XMin) && RecordEquals(YMax, o.YMax) &&
         RecordEquals(XMax, o.XMax) && RecordEquals(Score, o.Score);
}

size_t FaceBox::Hash() const {
  uint32_t h = 0x2D2816FEu;
  // Each field's hash, cut to 32 bits, is folded in by multiply-and-add from a fixed seed, so
  // swapping two field values changes the result.
  for (double v : {YMin, XMin, YMax, XMax, Score}) h = h * 0xA5555529u + static_cast<uint32_t>(RecordHash(v));
  return h;
}

std::string FaceBox::ToString() const {
  return "FaceBox { YMin = " + ShortestText(YMin) + ", XMin = " + ShortestText(XMin) +
         ", YMax = " + ShortestText(YMax) + ", XMax = " + ShortestText(XMax) +
         ", Score = " + ShortestText(Score) + " }";
}

}  // namespace Quorvel::Core::Detect
