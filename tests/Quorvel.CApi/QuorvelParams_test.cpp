/*
 * Tests QuorvelCApi::ToBundle, which turns the C struct QuorvelParams into a ParameterBundle. Its
 * integer flags become true whenever they are nonzero, and each double is read from a fixed byte
 * offset into its own member, unchanged. The reserved fields are ignored, and ToBundleAt reads a
 * struct from an address of any alignment. Each test starts from Zero() and changes only the
 * fields it is about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/include/quorvel.h"

using Quorvel::CApi::QuorvelCApi;
using Quorvel::Core::Parameters::ParameterBundle;

namespace {

// memset rather than value-initialisation, so that padding and reserved bytes are zero as well,
// and two structs built this way differ only in the fields a test sets.
QuorvelParams Zero() {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  return p;
}

}  // namespace

TEST(QuorvelParams, AllZeroGivesZeroSlidersAndDisabled) {
  const ParameterBundle b = QuorvelCApi::ToBundle(Zero());
  ParameterBundle want;
  want.Relight = 0;
  want.Warmth = 0;
  want.Enabled = false;
  EXPECT_EQ(b, want);
  EXPECT_FALSE(b.JawlineBoost);
}

TEST(QuorvelParams, IntegersAreTrueWhenNotZero) {
  // INT32_MIN has only the sign bit set, so any conversion that looked at fewer bits than all 32
  // would read it as false.
  for (int32_t v : {1, 2, -1, 7, INT32_MIN}) {
    QuorvelParams p = Zero();
    p.Enabled = v;
    p.JawlineBoost = v;
    const ParameterBundle b = QuorvelCApi::ToBundle(p);
    EXPECT_TRUE(b.Enabled) << v;
    EXPECT_TRUE(b.JawlineBoost) << v;
  }
}

// Each double field gets its own value, written at its byte offset, and must arrive in its own member.
TEST(QuorvelParams, EveryFieldReachesItsMemberFromItsOffset) {
  struct Field {
    size_t offset;
    double ParameterBundle::*member;
  };
  using B = ParameterBundle;
  const Field fields[] = {
      {0, &B::SkinSmoothing},
      {8, &B::SkinTone},
      {16, &B::Blemish},
      {24, &B::FaceSlim},
      {32, &B::Chin},
      {40, &B::Cheek},
      {48, &B::NoseWidth},
      {56, &B::EyeEnlarge},
      {64, &B::JawWidth},
      {72, &B::JowlLift},
      {80, &B::Cheekbone},
      {88, &B::BrowLift},
      {96, &B::NoseLength},
      {104, &B::LipSize},
      {112, &B::LipLength},
      {120, &B::LipWidth},
      {128, &B::NeckTighten},
      {136, &B::Jawline},
      {144, &B::EyeBrighten},
      {152, &B::TeethWhiten},
      {160, &B::HairTone},
      {168, &B::HairColorR},
      {176, &B::HairColorG},
      {184, &B::HairColorB},
      {192, &B::HairColorAmt},
      {200, &B::Younger},
      {208, &B::UnderEye},
      {216, &B::FoldSoften},
      {232, &B::Relight},
      {240, &B::Warmth},
      {256, &B::EyeEnlargeRt},
      {264, &B::YoungerSharpness},
      {288, &B::YoungerSmoothness},
  };
  // There are 33 doubles; the gaps in the offsets (224, 248, 272, 280) hold the integer and
  // reserved fields.
  ASSERT_EQ(std::size(fields), 33u);
  unsigned char raw[sizeof(QuorvelParams)] = {};
  for (size_t i = 0; i < std::size(fields); ++i) {
    // Distinct values 1.5, 2.5, … 33.5, so two members swapped or read from the wrong offset would
    // show as a mismatch.
    const double v = 1.5 + static_cast<double>(i);
    std::memcpy(raw + fields[i].offset, &v, sizeof v);
  }
  const int32_t boost = 3, enabled = -4;
  // The int32 flags at offsets 228 and 248, which the expectations read as JawlineBoost and
  // Enabled; both nonzero.
  std::memcpy(raw + 228, &boost, 4);
  std::memcpy(raw + 248, &enabled, 4);
  QuorvelParams p;
  // The struct is filled from raw bytes, so only its layout, not its field names, decides where
  // each value lands.
  std::memcpy(&p, raw, sizeof p);

  const ParameterBundle b = QuorvelCApi::ToBundle(p);
  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(b.*fields[i].member, 1.5 + static_cast<double>(i)) << "offset " << fields[i].offset;
  }
  EXPECT_TRUE(b.JawlineBoost);
  EXPECT_TRUE(b.Enabled);
}

TEST(QuorvelParams, ReservedFieldsAreNeverRead) {
  QuorvelParams p = Zero();
  p.Younger = 0.4;
  p.Enabled = 1;
  const ParameterBundle plain = QuorvelCApi::ToBundle(p);
  p.Reserved0 = -1;
  p.Reserved1 = 0x7fffffff;
  p.Reserved2 = std::numeric_limits<double>::quiet_NaN();
  // Every byte 0xff; the bundle must still equal the one built before the reserved fields were
  // touched.
  std::memset(&p.Reserved3, 0xff, sizeof p.Reserved3);
  EXPECT_EQ(QuorvelCApi::ToBundle(p), plain);
}

TEST(QuorvelParams, DoublesPassBitForBit) {
  QuorvelParams p = Zero();
  p.Younger = std::numeric_limits<double>::quiet_NaN();
  p.Relight = -std::numeric_limits<double>::infinity();
  // -0.0 compares equal to 0.0, so only signbit shows that the sign survived.
  p.Warmth = -0.0;
  p.SkinSmoothing = 1e300;
  const ParameterBundle b = QuorvelCApi::ToBundle(p);
  EXPECT_TRUE(std::isnan(b.Younger));
  EXPECT_EQ(b.Relight, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::signbit(b.Warmth));
  EXPECT_EQ(b.SkinSmoothing, 1e300);
}

TEST(QuorvelParams, ReadsAStructureAtAnyAlignment) {
  // Eight spare bytes keep the struct, copied at offset 4, inside the buffer.
  std::vector<unsigned char> buffer(sizeof(QuorvelParams) + 8, 0);
  QuorvelParams p = Zero();
  p.Younger = 0.25;
  p.Enabled = 1;
  std::memcpy(buffer.data() + 4, &p, sizeof p);  // 4 bytes past an 8-byte boundary, like the shared block
  const ParameterBundle b = QuorvelCApi::ToBundleAt(buffer.data() + 4);
  EXPECT_EQ(b.Younger, 0.25);
  EXPECT_TRUE(b.Enabled);
}
