/*
 * Maps the slider slots of the shared block onto QuorvelParams fields and decides whether the
 * unprocessed frame is wanted. The slot order is fixed: slots 27, 33, 34 and 36 are not read here,
 * and the reserved fields are zeroed.
 */
#include "engine/ParamsFromBlock.h"

#include <limits>

namespace Quorvel::Engine {

int32_t JawlineBoostFromSlider(double value) {
  // Only values whose truncation fits in 32 bits may reach the conversion; NaN fails both tests.
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return std::numeric_limits<int32_t>::min();
}

QuorvelParams ParamsFromBlock(const ParamBlock& block) {
  const auto& s = block.sliders;
  QuorvelParams p{};
  p.SkinSmoothing = s[0];
  p.SkinTone = s[1];
  p.Blemish = s[2];
  p.FaceSlim = s[3];
  p.Chin = s[4];
  p.Cheek = s[5];
  p.NoseWidth = s[6];
  p.EyeEnlarge = s[7];
  p.JawWidth = s[8];
  p.JowlLift = s[9];
  p.Cheekbone = s[10];
  p.BrowLift = s[11];
  p.NoseLength = s[12];
  p.LipSize = s[13];
  p.LipLength = s[14];
  p.LipWidth = s[15];
  p.NeckTighten = s[16];
  p.Jawline = s[17];
  p.EyeBrighten = s[18];
  p.TeethWhiten = s[19];
  p.HairTone = s[20];
  p.HairColorR = s[21];
  p.HairColorG = s[22];
  p.HairColorB = s[23];
  p.HairColorAmt = s[24];
  // Younger comes from its own block field, not from a slider slot.
  p.Younger = block.younger;
  p.UnderEye = s[25];
  p.FoldSoften = s[26];
  p.Reserved0 = 0;
  p.JawlineBoost = JawlineBoostFromSlider(s[28]);
  p.Relight = s[29];
  p.Warmth = s[30];
  // Any nonzero flag becomes exactly 1.
  p.Enabled = block.enabled != 0 ? 1 : 0;
  p.Reserved1 = 0;
  p.EyeEnlargeRt = s[31];
  p.YoungerSharpness = s[32];
  p.Reserved2 = 0.0;
  p.Reserved3 = 0.0;
  p.YoungerSmoothness = s[35];
  return p;
}

bool WantsOriginalFrame(const ParamBlock& block) {
  return block.enabled != 0 && block.sliders[37] > 0.5;
}

}  // namespace Quorvel::Engine
