#pragma once
// Diagnostics of the Vulkan driver and layers in the tests: an error message (for example a missing barrier
// that the validation layer's synchronization checks find) fails the running test, unless a
// CapturedGpuMessages is collecting them.
#include <string>
#include <vector>

namespace QuorvelTest {

// Installs the sink; called by the test main before any device exists.
void InstallGpuMessageSink();

// While alive, error messages are collected here instead of failing the test.
class CapturedGpuMessages {
 public:
  CapturedGpuMessages();
  ~CapturedGpuMessages();
  CapturedGpuMessages(const CapturedGpuMessages&) = delete;
  CapturedGpuMessages& operator=(const CapturedGpuMessages&) = delete;
  std::vector<std::string> Errors() const;
};

// True when the environment asks the Vulkan loader for the Khronos validation layer.
bool ValidationLayerRequested();

}  // namespace QuorvelTest
