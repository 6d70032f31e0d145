#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Quorvel::Platform::SharedMemory;

class SharedMemoryTest : public ::testing::Test {
 protected:
  std::string name = "/QuorvelShmTest." + std::to_string(::getpid()) + "." +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void TearDown() override { SharedMemory::Remove(name); }

  // Makes the object as a foreign program would, with a size of its own.
  void MakeObject(off_t size) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
};

TEST(SharedMemoryNames, BackslashBecomesDotSoNamespacesStayApart) {
  EXPECT_EQ(SharedMemory::PosixName("Local\\QuorvelVCam"), "/Local.QuorvelVCam");
  EXPECT_EQ(SharedMemory::PosixName("Global\\QuorvelVCam"), "/Global.QuorvelVCam");
}

TEST_F(SharedMemoryTest, CreatesZeroedOwnerOnlyObjectThenReopensWhileMapped) {
  auto first = SharedMemory::CreateOrOpen(name, 4096);
  ASSERT_TRUE(first.memory);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.memory->Data()[4095], 0);
  first.memory->Data()[10] = 42;

  struct stat st {};
  int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = SharedMemory::CreateOrOpen(name, 4096);
  ASSERT_TRUE(second.memory);
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.memory->Data()[10], 42);
  EXPECT_TRUE(SharedMemory::IsMapped(name));
}

TEST_F(SharedMemoryTest, LeftoverThatNoProcessMapsStartsAgainFromZero) {
  {
    auto first = SharedMemory::CreateOrOpen(name, 4096);
    ASSERT_TRUE(first.memory);
    first.memory->Data()[10] = 42;
  }
  EXPECT_FALSE(SharedMemory::IsMapped(name));
  auto again = SharedMemory::CreateOrOpen(name, 4096);
  ASSERT_TRUE(again.memory);
  EXPECT_TRUE(again.created);
  EXPECT_EQ(again.memory->Data()[10], 0);
}

TEST_F(SharedMemoryTest, SmallerObjectHeldByAnotherMappingIsRefused) {
  MakeObject(100);
  auto holder = SharedMemory::Open(name, 100);
  ASSERT_TRUE(holder);
  auto opened = SharedMemory::CreateOrOpen(name, 4096);
  EXPECT_FALSE(opened.memory);
  EXPECT_EQ(opened.failure, SharedMemory::Failure::Map);
  EXPECT_FALSE(SharedMemory::Open(name, 4096));
}

TEST_F(SharedMemoryTest, OpenGrowsAnEmptyObjectAndNeverCreates) {
  EXPECT_FALSE(SharedMemory::Open(name, 4096));
  MakeObject(0);
  auto opened = SharedMemory::Open(name, 4096);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Size(), 4096u);
  opened->Data()[4095] = 1;  // would fault if the object had stayed empty
}

}  // namespace
