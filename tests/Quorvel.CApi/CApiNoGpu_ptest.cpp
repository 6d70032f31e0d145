// quorvel_init in a process whose Vulkan loader finds no driver at all: no handle, and the init error
// file says that the GPU compute device is missing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/LoadedCApi.h"
#include "Quorvel.CApi/PipelineFrames.h"

namespace {

using QuorvelTest::ReadFile;
using QuorvelTest::TempDir;

TEST(CApiNoGpu, InitFailsWithAClearTextWhenThereIsNoVulkanDevice) {
  const std::string models = QuorvelTest::PipelineModelsDir();
  if (!std::filesystem::exists(models + "/blazeface.onnx")) GTEST_SKIP() << "no detector model in " << models;
  // Before anything creates the device: the loader then looks only at a driver list that does not exist.
  ::setenv("VK_ICD_FILENAMES", "/nonexistent/quorvel-no-driver.json", 1);
  ::setenv("VK_DRIVER_FILES", "/nonexistent/quorvel-no-driver.json", 1);
  TempDir tmp;
  QuorvelTest::ScopedTmpDir tmpdir{tmp.Path()};
  QuorvelTest::LoadedCApi lib;

  EXPECT_EQ(lib.init(models.c_str(), nullptr), nullptr);
  const std::string text = ReadFile(tmp / "quorvel_init_error.txt").value_or("");
  EXPECT_NE(text.find("GPU compute backend unavailable (no usable Vulkan device)"), std::string::npos)
      << text;
  // Every call fails the same way; nothing is left half-built.
  EXPECT_EQ(lib.init(models.c_str(), nullptr), nullptr);
}

}  // namespace
