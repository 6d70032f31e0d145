// The step after each frame (frame-time average, two-pass flag) runs in a destructor: nothing in it may
// throw, or an allocation failure in a frame would end the host process instead of failing the call.
// Allocations are made to fail on demand, so this runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/pipeline/QuorvelPipeline.h"
#include "support/ScopedSettings.h"

namespace {
std::atomic<bool> gFailAllocations{false};
}

void* operator new(std::size_t size) {
  if (gFailAllocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// What the replacement above returns comes from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace Quorvel::Core;
using namespace Quorvel::Core::Pipeline;

TEST(PipelineAfterFrame, AnAllocationFailureInTheFirstFrameFailsTheCallNotTheProcess) {
  QuorvelTest::ScopedSettings settings;
  QuorvelPipeline p(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const RgbImage frame(2, 2, std::vector<uint8_t>(12, 9));
  ParameterBundle off;
  off.Enabled = false;

  bool threw = false;
  gFailAllocations = true;
  try {
    p.ProcessFrame(frame, off);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  gFailAllocations = false;
  EXPECT_TRUE(threw);  // the thresholds are read, and fail, before the frame

  // The next frame runs normally.
  EXPECT_TRUE(p.ProcessFrame(frame, off).SameAs(frame));
  EXPECT_FALSE(p.TwoPassSuppressed());
}

}  // namespace
