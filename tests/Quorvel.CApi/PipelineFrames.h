#pragma once
// Frames and slider values for running the whole pipeline on the test models.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel.h"

namespace QuorvelTest {

// The build's test models, or a copy of them named by QUORVEL_TEST_MODELS_COPY (a run from a copied
// test, as another user who cannot enter the build tree).
inline std::string TestModelsDir() {
  const char* copy = std::getenv("QUORVEL_TEST_MODELS_COPY");
  return copy && *copy ? copy : QUORVEL_TEST_MODELS_DIR;
}

// The folder made by scripts/models/make_pipeline_models.py: the real detector and the stand-ins.
inline std::string PipelineModelsDir() {
  return TestModelsDir() + "/pipeline";
}

// Sliders that open every stage: de-age, parsing and skin, reshaping and neck, under-eye, eyes and teeth,
// relight and warmth, hair tone.
inline QuorvelParams AllStagesParams() {
  QuorvelParams p;
  std::memset(&p, 0, sizeof p);
  p.Enabled = 1;
  p.Younger = 0.8;
  p.YoungerSharpness = 0.3;
  p.YoungerSmoothness = 0.3;
  p.SkinSmoothing = 0.5;
  p.SkinTone = 0.3;
  p.Blemish = 0.3;
  p.FaceSlim = 0.3;
  p.Chin = 0.2;
  p.EyeEnlarge = 0.3;
  p.EyeEnlargeRt = 0.3;
  p.LipSize = 0.2;
  p.NeckTighten = 0.4;
  p.Jawline = 0.3;
  p.JawlineBoost = 1;
  p.EyeBrighten = 0.4;
  p.TeethWhiten = 0.4;
  p.UnderEye = 0.6;
  p.FoldSoften = 0.4;
  p.Relight = 0.7;
  p.Warmth = 0.6;
  p.HairTone = 0.5;
  p.HairColorR = 0.6;
  p.HairColorG = 0.3;
  p.HairColorB = 0.2;
  p.HairColorAmt = 0.5;
  return p;
}

// A width x height frame with the 512x512 test portrait scaled to the frame's height (nearest pixel) in
// the middle of a grey background; a plain gradient when the portrait is missing.
inline std::vector<uint8_t> PortraitFrame(int width, int height) {
  std::vector<uint8_t> frame(size_t(width) * height * 3, 96);
  std::ifstream in(TestModelsDir() + "/astronaut_512.rgb", std::ios::binary);
  std::vector<uint8_t> photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool havePhoto = photo.size() == size_t(512) * 512 * 3;
  const int side = height < width ? height : width;
  const int x0 = (width - side) / 2, y0 = (height - side) / 2;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      uint8_t* px = &frame[(size_t(y0 + y) * width + (x0 + x)) * 3];
      if (havePhoto) {
        const size_t s = (size_t(y * 512 / side) * 512 + size_t(x * 512 / side)) * 3;
        px[0] = photo[s];
        px[1] = photo[s + 1];
        px[2] = photo[s + 2];
      } else {
        px[0] = uint8_t(x * 255 / side);
        px[1] = uint8_t(y * 255 / side);
        px[2] = 128;
      }
    }
  }
  return frame;
}

}  // namespace QuorvelTest
