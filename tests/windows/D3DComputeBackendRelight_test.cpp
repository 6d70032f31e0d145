// The GPU relight on the Vulkan device, against the processor relight.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/pipeline/Relight.h"
#include "windows/D3DComputeBackend.h"
#include "windows/GpuAgreement.h"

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
      const int fx = x * 255 / (w - 1), fy = y * 255 / (h - 1);
      p[0] = uint8_t(60 + fx * 3 / 5);
      p[1] = uint8_t(40 + (fx + fy) / 4);
      p[2] = uint8_t(30 + fy / 3);
      if ((x / 7 + y / 5) % 6 == 0) {  // grey, bright and dark patches
        const uint8_t g = uint8_t((x * 7 + y * 3) % 256);
        p[0] = p[1] = p[2] = g;
      }
    }
  }
  return {w, h, std::move(px)};
}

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
  std::vector<float> m(size_t(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      m[size_t(y) * side + x] = float(1.0 - double(y) / (side - 1)) * float((x % 5) != 0);
  return m;
}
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
  const std::vector<float> hair = HairMask(32), skin = SkinMask(16);
  for (auto [w, h] : {std::pair{157, 93}, std::pair{200, 150}}) {
    const RgbImage img = PortraitLike(w, h);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
      const Relight::Mask hm = c.hair ? Relight::Mask(hair) : std::nullopt;
      const Relight::Mask sm = c.skin ? Relight::Mask(skin) : std::nullopt;
      const RgbImage cpu = Relight::Apply(img, Anchors(), c.bundle, hm, 32, sm, 16, nullptr, nullptr);
      const RgbImage out = Relight::Apply(img, Anchors(), c.bundle, hm, 32, sm, 16, &gpu, nullptr);
      const auto d = Compare(out.Bytes(), cpu.Bytes());
      EXPECT_LE(d.maxLevels, 2);
      EXPECT_LE(d.fractionDiffering, 0.01);
      EXPECT_GT(Compare(out.Bytes(), img.Bytes()).fractionDiffering, 0.001) << "nothing changed";
    }
  }
}

// A parameter array with every flag off and a neutral grade.
std::vector<float> NeutralU() {
  std::vector<float> u(78, 0.0f);
  u[11] = u[12] = 0.5f;
  u[18] = 0.85f, u[19] = 0.42f, u[57] = 0.3f, u[58] = 0.12f, u[59] = 0.55f;
  return u;
}

TEST(D3DComputeBackendRelight, NeutralParametersReproduceTheFrame) {
  D3DComputeBackend gpu;
  const RgbImage img = QuorvelTest::BlockImage(131, 67, 9);
  const std::vector<float> hair = HairMask(32);
  const std::vector<float> zeroSkin{0.0f};
  struct Case {
    const char* name;
    int flag;  // entry set to 1, or -1
    bool withHair;
  };
  for (const Case& c : {Case{"all off", -1, false}, Case{"face on, face sliders 0", 0, false},
                        Case{"hair on, hair tone 0", 1, true}}) {
    std::vector<float> u = NeutralU();
    if (c.flag >= 0) u[size_t(c.flag)] = 1.0f;
    u[17] = 1.0f;  // a hair colour amount is never applied here
    const auto out = gpu.Relight(img.Pixels(), 131, 67, c.withHair ? Relight::Mask(hair) : std::nullopt, 32,
                                 zeroSkin, 1, u);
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
  const auto noHair = gpu.Relight(img.Pixels(), 120, 90, std::nullopt, 0, std::nullopt, 0, u);
  EXPECT_EQ(gpu.Relight(img.Pixels(), 120, 90, std::nullopt, 0, std::nullopt, 0, u), noHair);
  const auto withHair = gpu.Relight(img.Pixels(), 120, 90, hair, 32, std::nullopt, 0, uHair);
  EXPECT_EQ(withHair, fresh.Relight(img.Pixels(), 120, 90, hair, 32, std::nullopt, 0, uHair));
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
  EXPECT_THROW(gpu.Relight(shortSrc, 30, 20, std::nullopt, 0, std::nullopt, 0, u), IndexOutOfRangeError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, std::nullopt, 0, shortU), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, hair, 9, std::nullopt, 0, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, hair, 0, std::nullopt, 0, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, hair, 9, u), ArgumentError);
  EXPECT_THROW(gpu.Relight(img.Pixels(), -30, 20, std::nullopt, 0, std::nullopt, 0, u), ArgumentError);
  // Still works afterwards.
  EXPECT_EQ(gpu.Relight(img.Pixels(), 30, 20, std::nullopt, 0, std::nullopt, 0, u), *img.Pixels());
}

}  // namespace
