// The compute-shader runner, driven through the mask blend shader: with factor 1 and a shift of one column
// the output element i is prev[max(i - 1, 0)] of a one-row plane, which shows where every thread landed.
#include "platform/gpu/ComputeRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <numeric>
#include <thread>
#include <vector>

#include "core/errors/Exceptions.h"
#include "windows/shaders/MaskEmaShader.h"

namespace {

using namespace Quorvel::Platform::Gpu;
using Quorvel::Core::ArgumentError;
using Quorvel::Core::ArgumentOutOfRangeError;
using Quorvel::Windows::Shaders::MaskEmaShader;

// Every caller here passes the same buffer as prev and current. The parameter block starts
// value-initialised and only these four fields are set. Width is an int32_t, so callers holding
// int64_t counts cast down.
MaskEmaShader ShiftRow(const Buffer& prev, const Buffer& current, const Buffer& output, int32_t width) {
  MaskEmaShader s{prev, current, output, {}};
  s.parameters.width = width;
  s.parameters.height = 1;
  s.parameters.factor = 1.0f;
  s.parameters.shiftX = 1;
  return s;
}

// Element i holds i, so a shifted output names the source index it came from. The largest n used
// here is 2 * 65535 * 64 + 70 = 8388550, well below 2^24.
std::vector<float> Ramp(int64_t n) {
  std::vector<float> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0.0f);  // exact below 2^24
  return v;
}

// Upload and Read touch only as many elements as the buffer holds. Of {7, -9, 100}, two are kept,
// and Read leaves the third slot of `into` at 42. An array shorter than the buffer throws
// ArgumentError.
TEST(ComputeRunner, BuffersRoundTripAndUploadTakesTheFirstElementsOfALongerArray) {
  Device& device = Device::Default();
  Buffer floats = Buffer::FromFloats(device, BufferAccess::ReadOnly, std::vector<float>{1.5f, -2.0f, 3.25f});
  EXPECT_EQ(floats.ReadFloats(), (std::vector<float>{1.5f, -2.0f, 3.25f}));

  Buffer ints(device, BufferAccess::ReadWrite, 2);
  ints.Upload(std::vector<int32_t>{7, -9, 100});
  EXPECT_EQ(ints.ReadInts(), (std::vector<int32_t>{7, -9}));
  std::vector<int32_t> into{0, 0, 42};
  ints.Read(into);
  EXPECT_EQ(into, (std::vector<int32_t>{7, -9, 42}));

  EXPECT_THROW(ints.Upload(std::vector<int32_t>{1}), ArgumentError);
  std::vector<float> small(1);
  EXPECT_THROW(floats.Read(small), ArgumentError);

  floats.Release();
  floats.Release();  // a second release does nothing
  EXPECT_FALSE(floats);
}

// Sizes of zero or below are refused for buffers. Dispatch counts of 0, -1 and 2^31 are refused
// for Record. A refused Record leaves the context with nothing to submit.
TEST(ComputeRunner, RefusesEmptyBuffersAndEmptyDispatches) {
  Device& device = Device::Default();
  EXPECT_THROW(Buffer(device, BufferAccess::ReadWrite, 0), ArgumentOutOfRangeError);
  EXPECT_THROW(Buffer(device, BufferAccess::ReadOnly, -1), ArgumentOutOfRangeError);

  Buffer prev = Buffer::FromFloats(device, BufferAccess::ReadOnly, Ramp(4));
  Buffer out(device, BufferAccess::ReadWrite, 4);
  const MaskEmaShader s = ShiftRow(prev, prev, out, 4);
  // 2^31 is one past the int32 maximum, so a count must be a positive value that fits an int32.
  for (int64_t count : {int64_t{0}, int64_t{-1}, int64_t{1} << 31}) {
    ComputeContext context(device);
    EXPECT_THROW(Record(context, s, count), ArgumentOutOfRangeError) << count;
    EXPECT_FALSE(context.HasWork());
  }
}

// Each case breaks one rule: a binding count that differs from the program's, a read-only buffer
// in the output slot, a block shorter than Parameters (28 bytes), and a released binding. The
// released binding alone throws InvalidOperationError.
TEST(ComputeRunner, RefusesMismatchedBindingsAndBlocks) {
  Device& device = Device::Default();
  Buffer a = Buffer::FromFloats(device, BufferAccess::ReadOnly, Ramp(4));
  Buffer rw(device, BufferAccess::ReadWrite, 4);
  const std::vector<std::byte> block(sizeof(MaskEmaShader::Parameters));
  const Buffer* two[] = {&a, &a};
  const Buffer* readOnlyOutput[] = {&a, &a, &a};
  const Buffer* good[] = {&a, &a, &rw};
  EXPECT_THROW(DispatchOnce(device, MaskEmaShader::Program(), two, 4, block), ArgumentError);
  EXPECT_THROW(DispatchOnce(device, MaskEmaShader::Program(), readOnlyOutput, 4, block), ArgumentError);
  EXPECT_THROW(DispatchOnce(device, MaskEmaShader::Program(), good, 4, std::span(block).first(28)),
               ArgumentError);
  Buffer released;
  const Buffer* withReleased[] = {&a, &released, &rw};
  EXPECT_THROW(DispatchOnce(device, MaskEmaShader::Program(), withReleased, 4, block),
               Quorvel::Core::InvalidOperationError);
}

// One dispatch covers at most 65535 groups of 64; larger counts are split and every element is still
// reached exactly once, with the right index, on both sides of each split.
TEST(ComputeRunner, SplitsDispatchesBeyondTheGroupLimit) {
  Device& device = Device::Default();
  // These counts cover one element, 65 (one more than a group of 64), exactly one full dispatch,
  // one past it, and two full dispatches plus 70. Together they cross each split boundary.
  for (int64_t n : {int64_t{1}, int64_t{65}, kMaxElementsPerDispatch, kMaxElementsPerDispatch + 1,
                    2 * kMaxElementsPerDispatch + 70}) {
    const std::vector<float> ramp = Ramp(n);
    Buffer prev = Buffer::FromFloats(device, BufferAccess::ReadOnly, ramp);
    Buffer out(device, BufferAccess::ReadWrite, n);
    // Prefilling with -1 makes an element that no thread wrote show up as wrong, instead of
    // keeping a value that might match.
    out.Upload(std::vector<float>(static_cast<size_t>(n), -1.0f));
    DispatchOnce(device, ShiftRow(prev, prev, out, static_cast<int32_t>(n)), n);
    const std::vector<float> got = out.ReadFloats();
    // The first wrong index is kept so the message points at where a split went astray. Index 0
    // expects 0 because the source index is clamped.
    int64_t wrong = 0, first = -1;
    for (int64_t i = 0; i < n; ++i) {
      if (got[static_cast<size_t>(i)] != static_cast<float>(i == 0 ? 0 : i - 1)) {
        if (first < 0) first = i;
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "n = " << n << ", first wrong element " << first;
  }
}

// Each pass shifts by one, and the barrier orders the write of `first` before the second pass
// reads it. Element i of `second` therefore ends as max(i - 2, 0); i = 10 gives 8.
TEST(ComputeRunner, ContextRunsRecordedDispatchesInOrderAcrossBarriers) {
  Device& device = Device::Default();
  const int64_t n = 1000;
  Buffer ramp = Buffer::FromFloats(device, BufferAccess::ReadOnly, Ramp(n));
  Buffer first(device, BufferAccess::ReadWrite, n);
  Buffer second(device, BufferAccess::ReadWrite, n);

  ComputeContext context(device);
  EXPECT_FALSE(context.HasWork());
  context.Submit();  // nothing recorded: nothing submitted
  Record(context, ShiftRow(ramp, ramp, first, n), n);
  context.Barrier(first);
  Record(context, ShiftRow(first, first, second, n), n);
  EXPECT_TRUE(context.HasWork());
  // Both buffers are released before Submit, so correct results show the recorded work still held
  // them.
  ramp.Release();  // the context keeps what it recorded alive
  first.Release();
  context.Submit();
  EXPECT_FALSE(context.HasWork());

  const std::vector<float> got = second.ReadFloats();
  for (int64_t i = 0; i < n; ++i)
    ASSERT_EQ(got[static_cast<size_t>(i)], static_cast<float>(std::max<int64_t>(i - 2, 0))) << i;

  // The same context records again after a submission.
  Buffer third(device, BufferAccess::ReadWrite, n);
  Record(context, ShiftRow(second, second, third, n), n);
  context.Submit();
  // Three chained shifts send element 10 to 10 - 3 = 7.
  EXPECT_EQ(third.ReadFloats()[10], 7.0f);
}

// The scope ends without Submit, and destroying the context runs the recorded shift: element 69
// becomes 68.
TEST(ComputeRunner, ContextDestroyedWithRecordedWorkSubmitsIt) {
  Device& device = Device::Default();
  Buffer ramp = Buffer::FromFloats(device, BufferAccess::ReadOnly, Ramp(70));
  Buffer out(device, BufferAccess::ReadWrite, 70);
  {
    ComputeContext context(device);
    Record(context, ShiftRow(ramp, ramp, out, 70), 70);
  }
  EXPECT_EQ(out.ReadFloats()[69], 68.0f);
}

// The counter is global because the hook lambda captures nothing.
std::atomic<int> hookCalls{0};

// The hook runs once before each submission is waited for, and not for a submission with nothing in it.
TEST(ComputeRunner, WaitHookRunsBeforeEachWait) {
  Device& device = Device::Default();
  hookCalls = 0;
  const WaitHook counting = [] { ++hookCalls; };
  // SetWaitHook returns the hook it replaces. The last expectation puts the old hook back and
  // checks that the counting one comes out.
  const WaitHook before = SetWaitHook(counting);
  Buffer ramp = Buffer::FromFloats(device, BufferAccess::ReadOnly, Ramp(70));
  Buffer out(device, BufferAccess::ReadWrite, 70);
  {
    ComputeContext context(device);
    // With nothing recorded, Submit waits for nothing, so the hook is not called.
    context.Submit();
    EXPECT_EQ(hookCalls, 0);
    Record(context, ShiftRow(ramp, ramp, out, 70), 70);
    Record(context, ShiftRow(ramp, ramp, out, 70), 70);
    // Two recordings in one submission mean one wait, hence one call.
    context.Submit();
    EXPECT_EQ(hookCalls, 1);
  }
  // DispatchOnce also waits through the hook, which raises the count to 2.
  Quorvel::Windows::Shaders::DispatchOnce(device, ShiftRow(ramp, ramp, out, 70), 70);
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(SetWaitHook(before), counting);
  EXPECT_EQ(out.ReadFloats()[69], 68.0f);
}

// Backends on several threads share the one device and its queue; the runner serialises the submissions.
TEST(ComputeRunner, ThreadsShareTheDevice) {
  // Each thread uses its own length (5000 + t) and adds its own offset (t * 100 + round). A result
  // computed from another thread's buffer would therefore not match.
  constexpr int kThreads = 4;
  // Starting at -1 makes a thread that never stores its count fail the comparison.
  std::vector<int> wrong(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      Device& device = Device::Default();
      const int64_t n = 5000 + t;
      int bad = 0;
      for (int round = 0; round < 20; ++round) {
        std::vector<float> ramp = Ramp(n);
        for (float& v : ramp) v += float(t * 100 + round);
        Buffer prev = Buffer::FromFloats(device, BufferAccess::ReadOnly, ramp);
        Buffer out(device, BufferAccess::ReadWrite, n);
        DispatchOnce(device, ShiftRow(prev, prev, out, static_cast<int32_t>(n)), n);
        const std::vector<float> got = out.ReadFloats();
        // The comparison is against this thread's own ramp, shifted one place with the index
        // clamped at 0.
        for (int64_t i = 0; i < n; ++i) bad += got[size_t(i)] != ramp[size_t(std::max<int64_t>(i - 1, 0))];
      }
      wrong[size_t(t)] = bad;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
