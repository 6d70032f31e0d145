// Under the validation layer with synchronization checks (the "gpu_validation" test run), a dispatch that
// reads a buffer an earlier dispatch of the same context wrote, with no barrier between them, must be
// reported. On the software device the numbers come out right anyway; only the layer sees the fault, so this
// shows the layer is really watching the other GPU tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/gpu/ComputeRunner.h"
#include "support/GpuMessages.h"
#include "windows/shaders/MaskEmaShader.h"

namespace {

using namespace Quorvel::Platform::Gpu;
using Quorvel::Windows::Shaders::MaskEmaShader;

TEST(GpuValidation, MissingBarrierIsReported) {
  if (!QuorvelTest::ValidationLayerRequested()) GTEST_SKIP() << "the validation layer is not requested";
  Device& device = Device::Default();
  ASSERT_TRUE(device.ReportsMessages());

  const std::vector<float> ones(256, 1.0f);
  Buffer in = Buffer::FromFloats(device, BufferAccess::ReadOnly, ones);
  Buffer mid(device, BufferAccess::ReadWrite, 256);
  Buffer out(device, BufferAccess::ReadWrite, 256);
  MaskEmaShader first{in, in, mid, {}};
  first.parameters.width = 16;
  first.parameters.height = 16;
  MaskEmaShader second{mid, mid, out, first.parameters};

  QuorvelTest::CapturedGpuMessages captured;
  ComputeContext context(device);
  Record(context, first, 256);
  Record(context, second, 256);  // reads mid with no barrier after the write
  context.Submit();
  const auto errors = captured.Errors();
  EXPECT_TRUE(
      std::any_of(errors.begin(), errors.end(),
                  [](const std::string& e) { return e.find("SYNC-HAZARD-READ") != std::string::npos; }))
      << errors.size() << " errors captured";
}

}  // namespace
