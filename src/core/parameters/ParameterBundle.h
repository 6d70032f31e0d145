#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::Core::Parameters {

// The slider values of one processing call. A value: built once, read many times; a changed variant is
// a copy with some members replaced. Member order is the order of equality, hash and text form.
struct ParameterBundle final {
  double SkinSmoothing = 0;
  double SkinTone = 0;
  double Blemish = 0;
  double FaceSlim = 0;
  double Chin = 0;
  double Cheek = 0;
  double NoseWidth = 0;
  double EyeEnlarge = 0;
  double EyeEnlargeRt = 0;
  double JawWidth = 0;
  double JowlLift = 0;
  double Cheekbone = 0;
  double BrowLift = 0;
  double NoseLength = 0;
  double LipSize = 0;
  double LipLength = 0;
  double LipWidth = 0;
  double NeckTighten = 0;
  double Jawline = 0;
  double EyeBrighten = 0;
  double TeethWhiten = 0;
  double HairTone = 0;
  double HairColorR = 0;
  double HairColorG = 0;
  double HairColorB = 0;
  double HairColorAmt = 0;
  double Younger = 0;
  double UnderEye = 0;
  double FoldSoften = 0;
  bool JawlineBoost = false;
  double YoungerSharpness = 0;
  double YoungerSmoothness = 0;
  double Relight = 0.5;
  double Warmth = 0.5;
  bool Enabled = true;

  // Copy with changes: bundle.With([](ParameterBundle& b) { b.UnderEye = 0; }).
  template <class F>
  ParameterBundle With(F&& change) const {
    ParameterBundle copy = *this;
    change(copy);
    return copy;
  }

  // NaN equals NaN and +0 equals -0; a null pointer is never equal.
  bool Equals(const ParameterBundle* other) const;
  bool operator==(const ParameterBundle& other) const { return Equals(&other); }
  int32_t GetHashCode() const;
  // Numbers use the decimal separator of the calling thread's locale.
  std::string ToString() const;

  // The fourteen face-shape sliders, FaceSlim to LipWidth, in order.
  std::array<double, 14> ShapeSliders() const {
    return {FaceSlim, Chin,      Cheek,    NoseWidth,  EyeEnlarge, EyeEnlargeRt, JawWidth,
            JowlLift, Cheekbone, BrowLift, NoseLength, LipSize,    LipLength,    LipWidth};
  }
};

}  // namespace Quorvel::Core::Parameters
