#pragma once
// Sets, for one scope, whether the device's programs read their read-only buffers as texel buffers.
#include "platform/gpu/ComputeRunner.h"

namespace QuorvelTest {

class TexelReads {
 public:
  TexelReads(Quorvel::Platform::Gpu::Device& device, bool on)
      : device_(device), before_(device.TexelReads()) {
    device.SetTexelReads(on);
  }
  ~TexelReads() { device_.SetTexelReads(before_); }
  TexelReads(const TexelReads&) = delete;
  TexelReads& operator=(const TexelReads&) = delete;

 private:
  Quorvel::Platform::Gpu::Device& device_;
  const bool before_;
};

}  // namespace QuorvelTest
