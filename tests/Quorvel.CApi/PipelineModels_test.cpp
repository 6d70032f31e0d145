// The pipeline's test models keep the input and output conventions of the model table: each is opened by
// the library's own backend factory with the table's request and run on an input of the size its stage
// feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Quorvel.CApi/BackendFactory.h"
#include "Quorvel.CApi/ModelTable.h"
#include "Quorvel.CApi/PipelineFrames.h"
#include "support/ScopedSettings.h"

using namespace Quorvel::CApi;

namespace {

// The tests use square sizes, so the portrait fills the whole image.
std::vector<uint8_t> Image(int w, int h) {
  return QuorvelTest::PortraitFrame(w, h);
}

// Opens each model with the library's real DefaultBackendFactory. A test is skipped when the
// detector model is missing from the pipeline folder. The settings member lets a test set values
// such as QUORVEL_DEAGE_MODEL.
class PipelineModels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(dir + "/blazeface.onnx")) GTEST_SKIP() << "no detector model in " << dir;
  }
  const std::string dir = QuorvelTest::PipelineModelsDir();
  QuorvelTest::ScopedSettings settings;
  DefaultBackendFactory factory;
};

}  // namespace

// A 128x128 input gives 896 anchors: 896 × 16 regressor values and 896 scores.
TEST_F(PipelineModels, DetectorGivesBothNamedOutputs) {
  auto detector = factory.CreateInference(ModelTable::Detector(dir));
  const std::string names[] = {"regressors", "classificators"};
  const auto out = detector->RunRgbMulti(Image(128, 128), 128, 128, names);
  EXPECT_EQ(out.at("regressors").Data().size(), 896u * 16);
  EXPECT_EQ(out.at("classificators").Data().size(), 896u);
}

// The mesh gives 478 points of three coordinates each (478 × 3 = 1434) in the 256-pixel input's
// space. Points 468–472 and 473–477 are averaged as two groups of five. Their x means sit near 100
// and 156, on either side of the centre.
TEST_F(PipelineModels, MeshGivesAFaceWithTwoIrises) {
  auto mesh = factory.CreateInference(ModelTable::MainMesh(dir));
  const auto t = mesh->RunRgb(Image(256, 256), 256, 256);
  ASSERT_EQ(t.Data().size(), 1434u);
  const auto& v = t.Data();
  auto mean = [&](int first, int axis) {
    double s = 0;
    for (int j = first; j < first + 5; ++j) s += v[3 * j + axis];
    return s / 5;
  };
  EXPECT_NEAR(mean(468, 0), 100, 3);
  EXPECT_NEAR(mean(473, 0), 156, 3);
  EXPECT_NEAR(mean(468, 1), 112, 3);
  for (int i = 0; i < 478; ++i) {
    EXPECT_GE(v[3 * i], 0.0f);
    EXPECT_LE(v[3 * i], 256.0f);
    EXPECT_GE(v[3 * i + 1], 0.0f);
    EXPECT_LE(v[3 * i + 1], 256.0f);
  }
}

// Both de-age files, at 256 and 320. Output stays within 0..255, and a maximum above 128 shows
// values on the byte scale, not fractions of one.
TEST_F(PipelineModels, GeneratorAnswersOnTheByteScaleAtAnyCanonicalSize) {
  for (const char* half : {"", "half"}) {
    settings.Set("QUORVEL_DEAGE_MODEL", std::string(half));
    for (int dim : {256, 320}) {
      auto gen = factory.CreateInference(ModelTable::MainDeage(dir, ModelTable::DeageFileName(), dim));
      const auto t = gen->RunRgb(Image(dim, dim), dim, dim);
      ASSERT_EQ(t.Data().size(), size_t(dim) * dim * 3);
      const auto [lo, hi] = std::minmax_element(t.Data().begin(), t.Data().end());
      EXPECT_GE(*lo, 0.0f);
      EXPECT_LE(*hi, 255.0f);
      EXPECT_GT(*hi, 128.0f);  // bytes, not fractions
    }
  }
}

// Parsing gives six channels per pixel on 256x256. The hair matte gives one channel on 512x512,
// within 0..1 and not constant.
TEST_F(PipelineModels, ParsingAndHairMatteHaveTheirShapes) {
  auto parsing = factory.CreateInference(ModelTable::Parsing(dir));
  EXPECT_EQ(parsing->RunRgb(Image(256, 256), 256, 256).Data().size(), 256u * 256 * 6);

  auto hair = factory.CreateInference(ModelTable::HairMatte(dir));
  const auto matte = hair->RunRgb(Image(512, 512), 512, 512);
  ASSERT_EQ(matte.Data().size(), 512u * 512);
  const auto [lo, hi] = std::minmax_element(matte.Data().begin(), matte.Data().end());
  EXPECT_GE(*lo, 0.0f);
  EXPECT_LE(*hi, 1.0f);
  EXPECT_LT(*lo, *hi);
}
