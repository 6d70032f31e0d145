// The GPU relight on the Vulkan device, against the processor relight, and confined to its window against
// the whole-frame dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/pipeline/Relight.h"
#include "support/RandomPlanes.h"
#include "windows/D3DComputeBackend.h"
#include "windows/GpuAgreement.h"
#include "windows/RelightPass.h"

namespace {

using Quorvel::Core::ArgumentError;
using Quorvel::Core::IndexOutOfRangeError;
using Quorvel::Core::Detect::FaceAnchors;
using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Parameters::ParameterBundle;
using Quorvel::Core::Pipeline::Relight;
using Quorvel::Windows::D3DComputeBackend;
using QuorvelTest::Compare;

// A face-sized gradient of skin, grey and dark tones with a few hard-edged patches.
RgbImage PortraitLike(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      // fx and fy scale the position to 0..255, so the right column and bottom row reach 255. Both
      // w and h must be at least 2, because the scaling divides by w - 1 and h - 1.
      const int fx = x * 255 / (w - 1), fy = y * 255 / (h - 1);
      // Over fx and fy in 0..255 the three channels span 60..213, 40..167 and 30..115, so none of
      // them overflows a byte.
      p[0] = uint8_t(60 + fx * 3 / 5);
      p[1] = uint8_t(40 + (fx + fy) / 4);
      p[2] = uint8_t(30 + fy / 3);
      // The patches are 7 by 5 blocks on every sixth diagonal band. For example, the block with x
      // 0..6 and y 0..4 gives (0 + 0) % 6 == 0 and turns grey.
      if ((x / 7 + y / 5) % 6 == 0) {  // grey, bright and dark patches
        const uint8_t g = uint8_t((x * 7 + y * 3) % 256);
        p[0] = p[1] = p[2] = g;
      }
    }
  }
  // Width, height and the moved pixel vector build the RgbImage.
  return {w, h, std::move(px)};
}

// Fixed anchors with every coordinate between 0 and 1: eyes near y 0.4, nose tip at 0.56, mouth
// box 0.65..0.72, and Valid set to true.
FaceAnchors Anchors() {
  FaceAnchors a;
  a.IrisBX = 0.40, a.IrisBY = 0.40, a.IrisAX = 0.60, a.IrisAY = 0.41;
  a.NoseTipX = 0.50, a.NoseTipY = 0.56;
  a.MouthCornerAX = 0.43, a.MouthCornerAY = 0.68, a.MouthCornerBX = 0.57, a.MouthCornerBY = 0.68;
  a.EyeMidX = 0.50, a.EyeTopY = 0.29, a.EyeDist = 0.20;
  a.MouthMinX = 0.43, a.MouthMinY = 0.65, a.MouthMaxX = 0.57, a.MouthMaxY = 0.72;
  a.Valid = true;
  return a;
}

// A hair mask strong at the top of the frame, a skin mask strong in the middle.
std::vector<float> HairMask(int side) {
  // Each value is 1 - y / (side - 1) times a column gate. Row 0 is 1, the last row is 0, and every
  // fifth column (x % 5 == 0) is 0. For side 32, row 16 gives about 0.484.
  std::vector<float> m(size_t(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      m[size_t(y) * side + x] = float(1.0 - double(y) / (side - 1)) * float((x % 5) != 0);
  return m;
}
// Columns strictly between side / 4 and 3 * side / 4 hold 0.8. For side 16 these are columns
// 5..11.
std::vector<float> SkinMask(int side) {
  std::vector<float> m(size_t(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) m[size_t(y) * side + x] = (x > side / 4 && x < side * 3 / 4) ? 0.8f : 0.0f;
  return m;
}

TEST(D3DComputeBackendRelight, AgreesWithTheProcessorRelight) {
  struct Case {
    const char* name;
    ParameterBundle bundle;
    bool hair, skin;
  };
  const ParameterBundle base;
  const std::vector<Case> cases = {
      {"everything", base.With([](ParameterBundle& b) {
         b.UnderEye = 0.7, b.FoldSoften = 0.6, b.EyeBrighten = 0.8, b.TeethWhiten = 0.9;
         b.Warmth = 0.7, b.Relight = 0.3, b.HairTone = 0.6;
       }),
       true, true},
      {"grade only", base.With([](ParameterBundle& b) { b.Relight = 0.8, b.Warmth = 0.35; }), false, false},
      {"hair tone without skin", base.With([](ParameterBundle& b) { b.HairTone = 1.0; }), true, false},
      {"eyes and teeth", base.With([](ParameterBundle& b) { b.EyeBrighten = 1.0, b.TeethWhiten = 1.0; }),
       false, true},
  };
  D3DComputeBackend gpu;
  // The mask sides passed at the Apply calls, 32 and 16, must match these sizes.
  const std::vector<float> hair = HairMask(32), skin = SkinMask(16);
  for (auto [w, h] : {std::pair{157, 93}, std::pair{200, 150}}) {
    const RgbImage img = PortraitLike(w, h);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      // Cases without a mask pass an empty optional.
      const Relight::Mask hm = c.hair ? Relight::Mask(hair) : std::nullopt;
      const Relight::Mask sm = c.skin ? Relight::Mask(skin) : std::nullopt;
      // The two Apply calls differ only in the backend argument: nullptr here, the GPU backend on
      // the next line.
      const RgbImage cpu = Relight::Apply(img, Anchors(), c.bundle, hm, 32, sm, 16, nullptr, nullptr);
      const RgbImage out = Relight::Apply(img, Anchors(), c.bundle, hm, 32, sm, 16, &gpu, nullptr);
      const auto d = Compare(out.Bytes(), cpu.Bytes());
      // The results may differ by up to 2 levels, in at most 1% of bytes. The last check asks that
      // at least 0.1% of bytes changed, so agreement is not reached by doing nothing.
      EXPECT_LE(d.maxLevels, 2);
      EXPECT_LE(d.fractionDiffering, 0.01);
      EXPECT_GT(Compare(out.Bytes(), img.Bytes()).fractionDiffering, 0.001) << "nothing changed";
    }
  }
}

// A parameter array with every flag off and a neutral grade.
std::vector<float> NeutralU() {
  // The array has 78 entries; the length check below refuses 77. Entries 58 and 59 carry the tone
  // edges, set here to 0.12 and 0.55, the same edges most slider rows further down use.
  std::vector<float> u(78, 0.0f);
  u[11] = u[12] = 0.5f;
  u[18] = 0.85f, u[19] = 0.42f, u[57] = 0.3f, u[58] = 0.12f, u[59] = 0.55f;
  return u;
}

TEST(D3DComputeBackendRelight, NeutralParametersReproduceTheFrame) {
  D3DComputeBackend gpu;
  const RgbImage img = QuorvelTest::BlockImage(131, 67, 9);
  const std::vector<float> hair = HairMask(32);
  // A one-texel skin mask of side 1, all zero.
  const std::vector<float> zeroSkin{0.0f};
  struct Case {
    const char* name;
    int flag;  // entry set to 1, or -1
    bool withHair;
  };
  for (const Case& c : {Case{"all off", -1, false}, Case{"face on, face sliders 0", 0, false},
                        Case{"hair on, hair tone 0", 1, true}}) {
    std::vector<float> u = NeutralU();
    // Flag -1 leaves every entry off; 0 or 1 switches that one entry on.
    if (c.flag >= 0) u[size_t(c.flag)] = 1.0f;
    u[17] = 1.0f;  // a hair colour amount is never applied here
    const auto out = gpu.Relight(img.Pixels(), 131, 67, c.withHair ? Relight::Mask(hair) : std::nullopt, 32,
                                 zeroSkin, 1, u);
    // Exact byte equality is required, not the tolerance used against the processor.
    EXPECT_EQ(out, *img.Pixels()) << c.name;
  }
}

TEST(D3DComputeBackendRelight, HairMaskArrivingAfterFramesWithoutOne) {
  const RgbImage img = PortraitLike(120, 90);
  const std::vector<float> hair = HairMask(32);
  std::vector<float> u = NeutralU();
  u[12] = 0.6f;  // a little brighter, so frames without hair change too
  std::vector<float> uHair = u;
  uHair[1] = 1.0f;
  uHair[13] = 0.9f;
  D3DComputeBackend gpu, fresh;
  // Without a mask, the side is passed as 0.
  const auto noHair = gpu.Relight(img.Pixels(), 120, 90, std::nullopt, 0, std::nullopt, 0, u);
  // A repeat of the same call must give the same bytes.
  EXPECT_EQ(gpu.Relight(img.Pixels(), 120, 90, std::nullopt, 0, std::nullopt, 0, u), noHair);
  const auto withHair = gpu.Relight(img.Pixels(), 120, 90, hair, 32, std::nullopt, 0, uHair);
  // After the maskless frames, the first frame with hair must match a backend that never saw them,
  // so nothing from earlier calls carries over.
  EXPECT_EQ(withHair, fresh.Relight(img.Pixels(), 120, 90, hair, 32, std::nullopt, 0, uHair));
  // This proves the hair mask actually changed the result.
  EXPECT_NE(withHair, noHair);
  EXPECT_EQ(gpu.Relight(img.Pixels(), 120, 90, hair, 32, std::nullopt, 0, uHair), withHair);
  // And back: the mask gone again.
  EXPECT_EQ(gpu.Relight(img.Pixels(), 120, 90, std::nullopt, 0, std::nullopt, 0, u), noHair);
}

TEST(D3DComputeBackendRelight, LongerSourceUsesItsFirstPixels) {
  D3DComputeBackend gpu;
  const RgbImage img = PortraitLike(50, 40);
  std::vector<float> u = NeutralU();
  u[11] = 0.8f;
  auto longer = std::make_shared<std::vector<uint8_t>>(*img.Pixels());
  // 300 extra bytes of value 7 follow the real pixels. The result must equal the exact-length
  // call, so only the first 50 * 40 * 3 bytes are read.
  longer->insert(longer->end(), 300, 7);
  EXPECT_EQ(gpu.Relight(longer, 50, 40, std::nullopt, 0, std::nullopt, 0, u),
            gpu.Relight(img.Pixels(), 50, 40, std::nullopt, 0, std::nullopt, 0, u));
}

TEST(D3DComputeBackendRelight, ChecksLengthsBeforeAnyDispatch) {
  D3DComputeBackend gpu;
  const RgbImage img = PortraitLike(30, 20);
  const std::vector<float> u = NeutralU();
  const std::vector<float> shortU(77, 0.5f);
  const std::vector<float> hair = HairMask(8);
  const auto shortSrc = std::make_shared<const std::vector<uint8_t>>(30 * 20 * 3 - 1, 0);
  // Each refusal in turn: a source one byte short, 77 parameters, an 8x8 hair mask declared as
  // side 9, a hair mask with side 0, a skin mask with a mismatched side, and a negative width.
  EXPECT_THROW(gpu.Relight(shortSrc, 30, 20, std::nullopt, 0, std::nullopt, 0, u), IndexOutOfRangeError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, std::nullopt, 0, shortU), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, hair, 9, std::nullopt, 0, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, hair, 0, std::nullopt, 0, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, hair, 9, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), -30, 20, std::nullopt, 0, std::nullopt, 0, u), ArgumentError);
  // Still works afterwards.
  EXPECT_EQ(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, std::nullopt, 0, u), *img.Pixels());
}

// Run must equal RunWholeFrame byte for byte, with no tolerance, across face positions, masks and
// slider sets.
TEST(D3DComputeBackendRelight, ConfinedEqualsTheWholeFrame) {
  using QuorvelTest::kMasks;
  struct FaceCase {
    const char* name;
    double cx, cy, s;
  };
  // Faces in the middle, over the frame's edges, larger than the frame, of no size and at NaN.
  const FaceCase faces[] = {{"middle", 0.5, 0.4, 0.3},         {"left edge", 0.02, 0.5, 0.35},
                            {"bottom right", 0.97, 0.95, 0.3}, {"huge", 0.45, 0.5, 2.5},
                            {"no size", 0.5, 0.5, 0.0},        {"NaN", std::nan(""), 0.5, 0.3}};
  // Anchors scale with s around (cx, cy). For "middle" the irises sit at x 0.35 and 0.65, and the
  // mouth box spans y 0.64..0.7. An s of 0 collapses every anchor onto the centre, and a NaN cx
  // reaches every x coordinate.
  const auto faceAt = [](const FaceCase& f) {
    FaceAnchors a;
    a.IrisAX = f.cx - f.s / 2, a.IrisBX = f.cx + f.s / 2, a.IrisAY = a.IrisBY = f.cy;
    a.NoseTipX = f.cx, a.NoseTipY = f.cy + 0.5 * f.s;
    a.MouthCornerAX = f.cx - 0.3 * f.s, a.MouthCornerBX = f.cx + 0.3 * f.s;
    a.MouthCornerAY = a.MouthCornerBY = f.cy + 0.9 * f.s;
    a.EyeMidX = f.cx, a.EyeTopY = f.cy - 0.55 * f.s, a.EyeDist = f.s;
    a.MouthMinX = f.cx - 0.3 * f.s, a.MouthMaxX = f.cx + 0.3 * f.s;
    a.MouthMinY = f.cy + 0.8 * f.s, a.MouthMaxY = f.cy + f.s;
    a.Valid = true;
    return a;
  };
  // inf and nan feed non-finite slider values into the parameter build.
  const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
  struct Sliders {
    const char* name;
    double underEye, fold, eyes, teeth, warmth, relight, hairTone;
    float edge0, edge1;  // the tone's edges as the array carries them
  };
  const Sliders sliders[] = {
      {"pipeline", 0.0, 0.0, 0.4, 0.4, 0.6, 0.7, 0.5, 0.12f, 0.55f},
      {"everything", 0.7, 0.6, 0.8, 0.9, 0.3, 0.2, 0.9, 0.12f, 0.55f},
      {"grade only", 0.0, 0.0, 0.0, 0.0, 0.8, 0.35, 0.0, 0.12f, 0.55f},
      {"hair tone at edge 0", 0.0, 0.0, 0.0, 0.0, 0.5, 0.5, 1.0, 0.0f, 0.3f},
      {"reversed hair edges", 0.0, 0.0, 0.0, 0.0, 0.5, 0.6, 1.0, 0.55f, 0.12f},
      {"infinite fold", 0.0, inf, 0.3, 0.0, 0.5, 0.5, 0.0, 0.12f, 0.55f},
      {"NaN under-eye", nan, 0.0, 0.6, 0.5, 0.4, 0.5, 0.4, 0.12f, 0.55f},
  };
  // The pass is built directly on the default device, so Run and RunWholeFrame can be compared
  // without the backend.
  Quorvel::Windows::RelightPass pass(Quorvel::Platform::Gpu::Device::Default());
  uint32_t seed = 17;
  // The second size is very wide and short.
  for (auto [w, h] : {std::pair{61, 47}, std::pair{487, 29}}) {
    for (size_t i = 0; i < std::size(faces); ++i) {
      // Each face step takes three new seeds: one for the image and one for each mask.
      const RgbImage img = QuorvelTest::Noise(w, h, seed++);
      const FaceAnchors anchors = faceAt(faces[i]);
      const int hairDim = 19, skinDim = 13;
      // Hair masks cycle through kMasks, and skin masks take the kind three places further on.
      const std::vector<float> hair =
          QuorvelTest::Mask(kMasks[i % std::size(kMasks)], hairDim, hairDim, seed++);
      const std::vector<float> skin =
          QuorvelTest::Mask(kMasks[(i + 3) % std::size(kMasks)], skinDim, skinDim, seed++);
      for (const Sliders& sl : sliders) {
        ParameterBundle b;
        b.UnderEye = sl.underEye, b.FoldSoften = sl.fold, b.EyeBrighten = sl.eyes, b.TeethWhiten = sl.teeth;
        b.Warmth = sl.warmth, b.Relight = sl.relight, b.HairTone = sl.hairTone;
        for (const bool withSkin : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << w << "x" << h << " face " << faces[i].name << " hair "
                       << kMasks[i % std::size(kMasks)].name << " " << sl.name << " skin " << withSkin);
          const Relight::Gates gates = Relight::GatesFor(anchors, b, true);
          std::vector<float> u = Relight::GpuParameters(img, anchors, b, gates, hairDim, skinDim, withSkin,
                                                        Relight::Statistics(img, anchors));
          // The edges are overwritten after GpuParameters. This gives the zero lower edge and
          // reversed edge cases their values.
          u[58] = sl.edge0, u[59] = sl.edge1;
          const Relight::Mask sm = withSkin ? Relight::Mask(skin) : std::nullopt;
          EXPECT_EQ(pass.Run(img.Pixels(), w, h, hair, hairDim, sm, skinDim, u),
                    pass.RunWholeFrame(img.Pixels(), w, h, hair, hairDim, sm, skinDim, u));
        }
      }
    }
  }
}

TEST(D3DComputeBackendRelight, ConfinedAtTheHairEdge) {
  // Flat hair masks about the tone's lower edge with a strong tone on light grey, where a pixel whose
  // sample is a little above the edge moves by bytes; and the window each gives.
  const int w = 53, h = 37, side = 7;
  std::vector<uint8_t> px(size_t(w) * h * 3);
  // Every byte lies in 150..239, since (i * 7) % 90 is at most 89.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(150 + (i * 7) % 90);
  const RgbImage img(w, h, std::move(px));
  std::vector<float> u = NeutralU();
  // These are the two entries the hair test above sets, here at full strength.
  u[1] = 1.0f, u[13] = 1.0f;
  Quorvel::Windows::RelightPass pass(Quorvel::Platform::Gpu::Device::Default());
  const float edge = 0.12f;
  // The level below is 0.12 * (1 - 1e-5), stepped once more toward zero, so it sits strictly under
  // the edge by about 1.2e-6.
  const float below = std::nextafter(edge * (1 - 1e-5f), 0.0f);
  struct Case {
    float level;
    bool confined;  // the window leaves the whole frame out
  };
  // Levels under the edge must give an empty window. The edge itself and higher levels must not.
  for (const Case c :
       {Case{0.0f, true}, Case{below, true}, Case{edge, false}, Case{0.125f, false}, Case{0.2f, false}}) {
    // The mask is rebuilt for each case.
    std::vector<float> hair(size_t(side) * side, 0.0f);
    // The level on the mask's left half, 0 on its right.
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side / 2; ++x) hair[size_t(y) * side + x] = c.level;
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    // The window is worked out from the parameters, the mask and the frame size alone, with no
    // dispatch.
    const auto win = Quorvel::Windows::RelightPass::Window(u, hair, side, w, h);
    EXPECT_EQ(win.Empty(), c.confined);
    if (!c.confined) {
      // The zero right half of the mask must keep the window short of the frame's right edge.
      EXPECT_LT(win.x1, w) << "the zero half is left out";
    }
    // The confined run must still equal the whole frame in every case, empty window or not.
    EXPECT_EQ(pass.Run(img.Pixels(), w, h, hair, side, std::nullopt, 0, u),
              pass.RunWholeFrame(img.Pixels(), w, h, hair, side, std::nullopt, 0, u));
  }
}

}  // namespace
