#include "windows/DeviceBufferPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Quorvel::Platform::Gpu;
using Quorvel::Windows::DeviceBufferPool;

TEST(DeviceBufferPool, ReusesABufferOfTheSameAccessAndLength) {
  DeviceBufferPool pool(Device::Default());
  const Buffer::State* first;
  {
    auto lease = pool.Take(BufferAccess::ReadWrite, 100);
    first = lease.Get().Shared().get();
  }
  EXPECT_EQ(pool.HeldBuffers(), 1u);
  {
    auto other = pool.Take(BufferAccess::ReadOnly, 100);  // other access: a new buffer
    auto longer = pool.Take(BufferAccess::ReadWrite, 101);
    EXPECT_NE(other.Get().Shared().get(), first);
    EXPECT_NE(longer.Get().Shared().get(), first);
    auto same = pool.Take(BufferAccess::ReadWrite, 100);
    EXPECT_EQ(same.Get().Shared().get(), first);
  }
  EXPECT_EQ(pool.HeldBuffers(), 3u);
  pool.Clear();
  EXPECT_EQ(pool.HeldBuffers(), 0u);
  EXPECT_EQ(pool.HeldBytes(), 0u);
}

TEST(DeviceBufferPool, ReleasesTheLeastRecentlyGivenBackBeyondItsLimit) {
  DeviceBufferPool pool(Device::Default(), 1000);  // bytes: two buffers of 100 elements fit, three do not
  const Buffer::State* oldest;
  {
    auto a = pool.Take(BufferAccess::ReadWrite, 100);
    oldest = a.Get().Shared().get();
  }
  pool.Give(Buffer(Device::Default(), BufferAccess::ReadWrite, 100));
  pool.Give(Buffer(Device::Default(), BufferAccess::ReadWrite, 100));
  EXPECT_EQ(pool.HeldBuffers(), 2u);
  EXPECT_EQ(pool.HeldBytes(), 800u);
  auto x = pool.Take(BufferAccess::ReadWrite, 100);
  auto y = pool.Take(BufferAccess::ReadWrite, 100);
  EXPECT_NE(x.Get().Shared().get(), oldest);
  EXPECT_NE(y.Get().Shared().get(), oldest);
  pool.Give(Buffer(Device::Default(), BufferAccess::ReadWrite, 300));  // larger than the whole limit
  EXPECT_EQ(pool.HeldBuffers(), 0u);
}

// One frame's takes as the backend makes them for a frame of n pixels: a blur of three channels (weights,
// input, intermediate, result), then a mask blend (two inputs, one result).
void Frame(DeviceBufferPool& pool, int64_t n) {
  {
    auto weights = pool.Take(BufferAccess::ReadOnly, 25);
    auto input = pool.Take(BufferAccess::ReadWrite, 3 * n);
    auto tmp = pool.Take(BufferAccess::ReadWrite, 3 * n);
    auto dst = pool.Take(BufferAccess::ReadWrite, 3 * n);
  }
  auto prev = pool.Take(BufferAccess::ReadOnly, n);
  auto current = pool.Take(BufferAccess::ReadOnly, n);
  auto output = pool.Take(BufferAccess::ReadWrite, n);
}
constexpr uint64_t kTakesPerFrame = 7;

TEST(DeviceBufferPool, AfterLargerFramesHoldsWhatTheCurrentSizeNeedsOnceAFewFramesHavePassed) {
  // Frames of 1000 pixels need seven buffers: 25 + 3 * 3000 + 2 * 1000 + 1000 elements of 4 bytes.
  constexpr size_t kSmallBytes = (25 + 3 * 3000 + 2 * 1000 + 1000) * 4;
  // Frames enough for every take the pool remembers, and one more.
  constexpr uint64_t kFrames = DeviceBufferPool::kKeepTakes / kTakesPerFrame + 2;
  const std::vector<std::vector<int64_t>> before = {
      {},
      {100000},
      {1000, 40000, 100000},
      {100000, 100000, 1000, 40000},
  };
  for (const auto& sizes : before) {
    DeviceBufferPool pool(Device::Default());
    for (int64_t n : sizes) Frame(pool, n);
    for (uint64_t f = 0; f < kFrames; ++f) Frame(pool, 1000);
    EXPECT_EQ(pool.HeldBytes(), kSmallBytes) << sizes.size() << " larger frames before";
    EXPECT_EQ(pool.HeldBuffers(), 7u) << sizes.size() << " larger frames before";
  }
}

TEST(DeviceBufferPool, KeepsReusingTheSameBuffersAtASteadyFrameSize) {
  DeviceBufferPool pool(Device::Default());
  Frame(pool, 1000);
  // Weak references: they keep a released buffer's address from going to a new one.
  std::weak_ptr<Buffer::State> a0, b0;
  {
    auto a = pool.Take(BufferAccess::ReadWrite, 3000);
    auto b = pool.Take(BufferAccess::ReadOnly, 1000);
    a0 = a.Get().Shared();
    b0 = b.Get().Shared();
  }
  for (uint64_t f = 0; f < 3 * DeviceBufferPool::kKeepTakes; ++f) {
    Frame(pool, 1000);
    auto a = pool.Take(BufferAccess::ReadWrite, 3000);
    auto b = pool.Take(BufferAccess::ReadOnly, 1000);
    ASSERT_EQ(a.Get().Shared(), a0.lock()) << "frame " << f;
    ASSERT_EQ(b.Get().Shared(), b0.lock()) << "frame " << f;
  }
}

TEST(DeviceBufferPool, ABufferGivenBackServesTheNextKeepTakesTakesOnly) {
  // keepTakes 4: after a buffer comes back, the first four takes can have it; by the fifth it is released.
  struct Case {
    int others;  // takes of other buffers in between
    bool reused;
  };
  for (const Case c : {Case{0, true}, Case{3, true}, Case{4, false}, Case{6, false}}) {
    DeviceBufferPool pool(Device::Default(), size_t{1} << 20, 4);
    std::weak_ptr<Buffer::State> first;
    {
      auto a = pool.Take(BufferAccess::ReadWrite, 100);
      first = a.Get().Shared();
    }
    for (int i = 0; i < c.others; ++i) pool.Take(BufferAccess::ReadOnly, 10 + i);
    auto again = pool.Take(BufferAccess::ReadWrite, 100);
    EXPECT_EQ(again.Get().Shared() == first.lock(), c.reused) << c.others;
    EXPECT_EQ(first.expired(), !c.reused) << c.others;
  }
}

}  // namespace
