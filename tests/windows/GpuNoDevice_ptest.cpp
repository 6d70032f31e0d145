// Without any Vulkan driver the compute backend cannot be built, and says so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/errors/Exceptions.h"
#include "support/GpuMessages.h"
#include "windows/D3DComputeBackend.h"

namespace {

TEST(GpuNoDevice, BackendConstructionFailsClearly) {
  // Point the loader at no driver before anything creates the device.
  setenv("VK_DRIVER_FILES", "/nonexistent/quorvel_no_driver.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/quorvel_no_driver.json", 1);
  QuorvelTest::CapturedGpuMessages loaderComplaints;  // the loader reports the missing driver as an error
  try {
    Quorvel::Windows::D3DComputeBackend gpu;
    FAIL() << "a backend was built without a device";
  } catch (const Quorvel::Core::SystemError& e) {
    EXPECT_NE(std::string(e.what()).find("GPU"), std::string::npos) << e.what();
  }
}

}  // namespace
