// The built library through dlopen with its GPU compute backend: a whole 1920x1080 frame de-aged with
// smoothing and sharpening finished over the whole frame, whose three-channel blur is more than one
// dispatch can cover.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/LoadedCApi.h"
#include "Quorvel.CApi/PipelineFrames.h"

namespace {

using QuorvelTest::ReadFile;
using QuorvelTest::TempDir;

// Sum of the absolute byte differences over a block of the frame.
long BlockDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int x0, int y0,
                     int size) {
  long sum = 0;
  for (int y = y0; y < y0 + size; ++y) {
    for (int x = x0 * 3; x < (x0 + size) * 3; ++x) {
      const size_t i = size_t(y) * w * 3 + size_t(x);
      sum += std::abs(int(a[i]) - int(b[i]));
    }
  }
  return sum;
}

TEST(CApiGpu, DeagesAWhole1920x1080FrameWithSmoothingAndSharpening) {
  const std::string models = QuorvelTest::PipelineModelsDir();
  if (!std::filesystem::exists(models + "/blazeface.onnx")) GTEST_SKIP() << "no detector model in " << models;
  // Finish the whole frame rather than the rectangle around the face (read once per process).
  ::setenv("QUORVEL_FINISH_ROI", "0", 1);
  TempDir tmp;
  QuorvelTest::ScopedTmpDir tmpdir{tmp.Path()};
  QuorvelTest::LoadedCApi lib;

  constexpr int W = 1920, H = 1080;
  const std::vector<uint8_t> frame = QuorvelTest::PortraitFrame(W, H);
  std::vector<uint8_t> out(frame.size());
  QuorvelParams params{};
  params.Enabled = 1;
  params.Younger = 0.9;
  params.YoungerSmoothness = 0.6;
  params.YoungerSharpness = 0.8;
  params.Relight = 0.5;
  params.Warmth = 0.5;

  void* h = lib.init(models.c_str(), nullptr);
  ASSERT_NE(h, nullptr) << ReadFile(tmp / "quorvel_init_error.txt").value_or("(no error file)");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(lib.process(h, frame.data(), W, H, &params, out.data()), 0)
        << ReadFile(tmp / "quorvel_last_process_error.txt").value_or("");
  }
  // The portrait's face, in the upper middle of the frame, changes; the grey corner far from it does not.
  EXPECT_GT(BlockDifference(out, frame, W, W / 2 - 150, H / 10, 250), 100000);
  EXPECT_EQ(BlockDifference(out, frame, W, 0, 0, 64), 0);
  lib.free(h);
}

}  // namespace
