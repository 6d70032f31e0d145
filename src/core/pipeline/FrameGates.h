#pragma once
#include "core/parameters/ParameterBundle.h"

namespace Quorvel::Core::Pipeline {

// Which stages a bundle asks for. Comparisons are false for NaN, and NaN differs from every value.
struct FrameGates {
  bool shape = false;
  bool neck = false;
  bool eye = false;
  bool relight = false;
  bool hair = false;
  bool younger = false;
  bool face = false;

  static FrameGates For(const Parameters::ParameterBundle& b, bool hasParsing, bool hasHairMatte) {
    FrameGates g;
    for (double v : b.ShapeSliders()) g.shape = g.shape || v != 0;
    g.neck = b.NeckTighten > 0.001 && hasParsing;
    g.eye = b.EyeBrighten > 0 || b.TeethWhiten > 0 || b.UnderEye > 0 || b.FoldSoften > 0;
    g.relight = b.Warmth != 0.5 || b.Relight != 0.5;
    g.hair = b.HairTone > 0 && hasHairMatte;
    g.younger = b.Younger > 0.001;
    g.face = g.younger || g.shape || g.neck || g.eye || g.relight;
    return g;
  }
  // Parsing runs for skin smoothing or hair toning, and only with a parsing model.
  bool Parsing(const Parameters::ParameterBundle& b, bool hasParsing) const {
    return (b.SkinSmoothing > 0 || hair) && hasParsing;
  }
};

}  // namespace Quorvel::Core::Pipeline
