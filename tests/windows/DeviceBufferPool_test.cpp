#include "windows/DeviceBufferPool.h"

#include <gtest/gtest.h>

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

}  // namespace
