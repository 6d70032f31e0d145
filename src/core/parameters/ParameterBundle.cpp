/*
 * Implements equality, hashing and the text form of ParameterBundle by walking one static table of
 * field names and member pointers, so all three share one order and one set of members. Each entry
 * points to either a double or a bool member. Doubles go through the record helpers, so NaN
 * matches NaN and +0 matches -0 in both equality and hash. Bools compare directly and hash as 0 or
 * 1.
 */
#include "core/parameters/ParameterBundle.h"

#include <variant>
#include <vector>

#include "core/maths/DoubleValue.h"
#include "platform/locale/DecimalSeparator.h"

namespace Quorvel::Core::Parameters {
namespace {

using Member = std::variant<double ParameterBundle::*, bool ParameterBundle::*>;
struct Field {
  const char* name;
  Member member;
};

// Declaration order drives equality, hash and text.
const std::vector<Field>& Fields() {
  using B = ParameterBundle;
  // Built on the first call and reused afterwards; a member left out of this list takes no part in
  // Equals, GetHashCode or ToString.
  static const std::vector<Field> fields = {
      {"SkinSmoothing", &B::SkinSmoothing},
      {"SkinTone", &B::SkinTone},
      {"Blemish", &B::Blemish},
      {"FaceSlim", &B::FaceSlim},
      {"Chin", &B::Chin},
      {"Cheek", &B::Cheek},
      {"NoseWidth", &B::NoseWidth},
      {"EyeEnlarge", &B::EyeEnlarge},
      {"EyeEnlargeRt", &B::EyeEnlargeRt},
      {"JawWidth", &B::JawWidth},
      {"JowlLift", &B::JowlLift},
      {"Cheekbone", &B::Cheekbone},
      {"BrowLift", &B::BrowLift},
      {"NoseLength", &B::NoseLength},
      {"LipSize", &B::LipSize},
      {"LipLength", &B::LipLength},
      {"LipWidth", &B::LipWidth},
      {"NeckTighten", &B::NeckTighten},
      {"Jawline", &B::Jawline},
      {"EyeBrighten", &B::EyeBrighten},
      {"TeethWhiten", &B::TeethWhiten},
      {"HairTone", &B::HairTone},
      {"HairColorR", &B::HairColorR},
      {"HairColorG", &B::HairColorG},
      {"HairColorB", &B::HairColorB},
      {"HairColorAmt", &B::HairColorAmt},
      {"Younger", &B::Younger},
      {"UnderEye", &B::UnderEye},
      {"FoldSoften", &B::FoldSoften},
      {"JawlineBoost", &B::JawlineBoost},
      {"YoungerSharpness", &B::YoungerSharpness},
      {"YoungerSmoothness", &B::YoungerSmoothness},
      {"Relight", &B::Relight},
      {"Warmth", &B::Warmth},
      {"Enabled", &B::Enabled},
  };
  return fields;
}

}  // namespace

bool ParameterBundle::Equals(const ParameterBundle* other) const {
  if (!other) return false;
  // The same object is equal without walking the fields, which also holds when it contains NaN.
  if (other == this) return true;
  for (const auto& f : Fields()) {
    if (auto d = std::get_if<double ParameterBundle::*>(&f.member)) {
      if (!Maths::RecordEquals(this->**d, other->**d)) return false;
    } else {
      auto b = std::get<bool ParameterBundle::*>(f.member);
      if (this->*b != other->*b) return false;
    }
  }
  return true;
}

int32_t ParameterBundle::GetHashCode() const {
  // This is -1521134295 taken as uint32; unsigned arithmetic keeps the wrap-around of the
  // multiply-add defined.
  constexpr uint32_t kMultiplier = static_cast<uint32_t>(-1521134295);
  // The seed is a fixed constant times the multiplier. Each field adds its hash and then
  // multiplies, except after the last field.
  uint32_t h = 0x5EED1234u * kMultiplier;
  const auto& fields = Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    int32_t mh;
    if (auto d = std::get_if<double ParameterBundle::*>(&f.member)) {
      // RecordHash maps -0 to 0 and every NaN to one NaN, so bundles that are Equals also hash
      // alike.
      mh = Maths::RecordHash(this->**d);
    } else {
      mh = (this->*std::get<bool ParameterBundle::*>(f.member)) ? 1 : 0;
    }
    h += static_cast<uint32_t>(mh);
    if (i + 1 < fields.size()) h *= kMultiplier;
  }
  return static_cast<int32_t>(h);
}

std::string ParameterBundle::ToString() const {
  // Text for people: numbers in the caller's locale, as the timing line writes them.
  const std::string separator = Platform::DecimalSeparator();
  std::string s = "ParameterBundle { ";
  bool first = true;
  for (const auto& f : Fields()) {
    if (!first) s += ", ";
    first = false;
    s += f.name;
    s += " = ";
    if (auto d = std::get_if<double ParameterBundle::*>(&f.member)) {
      s += Maths::ShortestText(this->**d, separator);
    } else {
      s += (this->*std::get<bool ParameterBundle::*>(f.member)) ? "True" : "False";
    }
  }
  s += " }";
  return s;
}

}  // namespace Quorvel::Core::Parameters
