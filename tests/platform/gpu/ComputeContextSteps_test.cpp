// What a compute context tells the GPU about ordering. The software device runs every command in order and
// the validation layer does not follow host reads, so the numbers come out right without the barriers; a
// device that overlaps work needs them. The steps of the last submission show them.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gpu/ComputeRunner.h"
#include "windows/shaders/MaskEmaShader.h"

namespace {

using namespace Quorvel::Platform::Gpu;
using Quorvel::Windows::Shaders::MaskEmaShader;
using Step = ComputeContext::Step;

MaskEmaShader Copy(const Buffer& from, const Buffer& to, int32_t n) {
  MaskEmaShader s{from, from, to, {}};
  s.parameters.width = n;
  s.parameters.height = 1;
  s.parameters.factor = 1.0f;
  return s;
}

bool Orders(const Step& s, uint32_t srcStages, uint32_t srcAccess, uint32_t dstStages, uint32_t dstAccess) {
  return s.kind == Step::Kind::Barrier && (s.srcStages & srcStages) == srcStages &&
         (s.srcAccess & srcAccess) == srcAccess && (s.dstStages & dstStages) == dstStages &&
         (s.dstAccess & dstAccess) == dstAccess;
}

// Shader writes made visible to the host's reads of mapped memory.
bool ToHost(const Step& s) {
  return Orders(s, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
}

// Shader writes made visible to later shaders' reads.
bool BetweenShaders(const Step& s) {
  return Orders(s, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
}

std::string Describe(std::span<const Step> steps) {
  std::string d;
  for (const Step& s : steps) {
    d += s.kind == Step::Kind::Dispatch ? "dispatch " : ToHost(s) ? "to-host " : "barrier ";
  }
  return d;
}

// After the last dispatch and before the results are read, a barrier from shader writes to host reads.
void ExpectHostReadBarrierAfterTheLastDispatch(std::span<const Step> steps) {
  const auto last = std::find_if(steps.rbegin(), steps.rend(),
                                 [](const Step& s) { return s.kind == Step::Kind::Dispatch; });
  ASSERT_NE(last, steps.rend()) << "no dispatch submitted";
  EXPECT_TRUE(std::any_of(steps.rbegin(), last, ToHost)) << Describe(steps);
}

TEST(ComputeContextSteps, ResultsAreMadeVisibleToTheHostBeforeTheyAreRead) {
  Device& device = Device::Default();
  const int32_t n = 300;
  Buffer in = Buffer::FromFloats(device, BufferAccess::ReadOnly, std::vector<float>(n, 2.0f));
  Buffer mid(device, BufferAccess::ReadWrite, n);
  Buffer out(device, BufferAccess::ReadWrite, n);

  ComputeContext context(device);
  EXPECT_TRUE(context.LastSubmission().empty());
  // One dispatch; then two with a barrier between them.
  Record(context, Copy(in, mid, n), n);
  context.Submit();
  ExpectHostReadBarrierAfterTheLastDispatch(context.LastSubmission());
  EXPECT_EQ(mid.ReadFloats()[n - 1], 2.0f);

  Record(context, Copy(in, mid, n), n);
  context.Barrier(mid);
  Record(context, Copy(mid, out, n), n);
  context.Submit();
  const std::span<const Step> steps = context.LastSubmission();
  ExpectHostReadBarrierAfterTheLastDispatch(steps);
  // The recorded barrier lies between the two dispatches.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, Step::Kind::Dispatch);
  EXPECT_TRUE(BetweenShaders(steps[1])) << Describe(steps);
  EXPECT_EQ(steps[2].kind, Step::Kind::Dispatch);
  EXPECT_EQ(out.ReadFloats()[n - 1], 2.0f);

  // A dispatch beyond the group limit goes in parts (the threads past the plane's one element do nothing);
  // the host still reads after the last one.
  Record(context, Copy(in, mid, 1), kMaxElementsPerDispatch + 5);
  context.Submit();
  ExpectHostReadBarrierAfterTheLastDispatch(context.LastSubmission());
  EXPECT_EQ(std::count_if(context.LastSubmission().begin(), context.LastSubmission().end(),
                          [](const Step& s) { return s.kind == Step::Kind::Dispatch; }),
            2);
}

}  // namespace
