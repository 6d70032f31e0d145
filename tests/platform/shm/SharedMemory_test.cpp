#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
  // The same with a mode and, when `owner` is not ours, another user's ownership (needs root).
  void MakeForeignObject(off_t size, mode_t mode, uid_t owner) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);  // not cut down by the umask
    if (owner != ::geteuid()) {
      ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    }
    ::close(fd);
  }
};

// A "Local" name is the user's own (its own session's on Windows): the user id joins it. Other names
// stay machine-wide.
TEST(SharedMemoryNames, BackslashBecomesDotSoNamespacesStayApart) {
  const std::string uid = std::to_string(::geteuid());
  const struct {
    const char* section;
    std::string posix;
  } cases[] = {
      {"Local\\QuorvelVCam", "/Local." + uid + ".QuorvelVCam"},
      {"Local\\a\\b", "/Local." + uid + ".a.b"},
      {"Global\\QuorvelVCam", "/Global.QuorvelVCam"},
      {"QuorvelVCam", "/QuorvelVCam"},
      {"LocalQuorvelVCam", "/LocalQuorvelVCam"},
  };
  for (const auto& c : cases) EXPECT_EQ(SharedMemory::PosixName(c.section), c.posix) << c.section;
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

// Another local user can make the object before us. Nobody but us may own or reach the private section;
// the frame bus may be ours or root's but never writable by others. nobody's uid stands for another user.
TEST_F(SharedMemoryTest, ObjectsOthersMadeOrMayReachAreRefused) {
  constexpr uid_t kOther = 65534;
  const uid_t me = ::geteuid();
  const struct {
    mode_t mode;
    uid_t owner;
    bool privateAccepted;
    bool peerAccepted;
  } cases[] = {
      {0600, me, true, true},       {0666, me, false, false},     {0660, me, false, true},
      {0604, me, false, true},      {0602, me, false, false},     {0640, me, false, true},
      {0600, kOther, false, false}, {0644, kOther, false, false},
  };
  for (const auto& c : cases) {
    if (c.owner != me && me != 0) continue;  // only root can hand an object to another user
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    MakeForeignObject(4096, c.mode, c.owner);
    auto opened = SharedMemory::CreateOrOpen(name, 4096);
    EXPECT_EQ(opened.memory.has_value(), c.privateAccepted);
    if (!c.privateAccepted) {
      EXPECT_EQ(opened.failure, SharedMemory::Failure::Create);
      EXPECT_FALSE(opened.created);
    }
    opened.memory.reset();
    EXPECT_EQ(SharedMemory::Open(name, 4096).has_value(), c.peerAccepted);
    // A refused object is left exactly as it was: not emptied, not taken over.
    struct stat st {};
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    SharedMemory::Remove(name);
  }
}

TEST_F(SharedMemoryTest, AMappingKnowsWhenItsObjectWasCutShort) {
  auto opened = SharedMemory::CreateOrOpen(name, 8192);
  ASSERT_TRUE(opened.memory);
  EXPECT_TRUE(opened.memory->IsWhole());
  const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  EXPECT_FALSE(opened.memory->IsWhole());
  // Still cut short when the name now leads to another object: the mapping's own object counts.
  SharedMemory::Remove(name);
  MakeObject(8192);
  EXPECT_FALSE(opened.memory->IsWhole());
  ASSERT_EQ(::ftruncate(fd, 8192), 0);
  EXPECT_TRUE(opened.memory->IsWhole());
  ::close(fd);
}

}  // namespace
