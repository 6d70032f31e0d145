#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support/SectionObjects.h"
#include "support/TempDir.h"

namespace {

using Quorvel::Platform::SharedMemory;
using Reason = SharedMemory::Reason;
using QuorvelTest::OpenSectionObject;
using QuorvelTest::TempDir;

constexpr uid_t kOther = 65534;  // nobody stands for another local user

// Both forms a section can take: a POSIX object, and a file in a private folder (the user's runtime
// folder). Everything the layer promises holds for both.
enum class Form { PosixObject, FileInPrivateFolder };

class SharedMemoryTest : public ::testing::TestWithParam<Form> {
 protected:
  TempDir folder;
  std::string name = GetParam() == Form::PosixObject
                         ? "/QuorvelShmTest." + std::to_string(::getpid()) + "." + std::to_string(++serial)
                         : folder.Path().string() + "/QuorvelVCam";
  std::string path = SharedMemory::FileSystemPath(name);
  static inline int serial = 0;

  void TearDown() override {
    SharedMemory::Remove(name);
    ::rmdir(path.c_str());
  }

  // Makes the object as a foreign program would, with a size of its own.
  void MakeObject(off_t size) {
    int fd = OpenSectionObject(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  // The same with a mode and, when `owner` is not ours, another user's ownership (needs root).
  void MakeForeignObject(off_t size, mode_t mode, uid_t owner) {
    int fd = OpenSectionObject(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);  // not cut down by the umask
    if (owner != ::geteuid()) {
      ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    }
    ::close(fd);
  }
  static struct stat Stat(const std::string& at) {
    struct stat st {};
    EXPECT_EQ(::lstat(at.c_str(), &st), 0) << at;
    return st;
  }
};

INSTANTIATE_TEST_SUITE_P(BothForms, SharedMemoryTest,
                         ::testing::Values(Form::PosixObject, Form::FileInPrivateFolder),
                         [](const auto& info) {
                           return info.param == Form::PosixObject ? "PosixObject" : "FileInPrivateFolder";
                         });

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
  EXPECT_EQ(SharedMemory::FileSystemPath("/Local." + uid + ".QuorvelVCam"),
            "/dev/shm/Local." + uid + ".QuorvelVCam");
  EXPECT_EQ(SharedMemory::FileSystemPath("/run/user/1/QuorvelVCam"), "/run/user/1/QuorvelVCam");
}

// Only a folder that nobody else can write into keeps a "Local" section out of other users' reach; every
// other runtime folder leaves the section in shared memory.
TEST(SharedMemoryNames, LocalSectionsGoIntoTheRuntimeFolderOnlyWhenItIsPrivate) {
  TempDir runtime, other;
  const std::string dir = runtime.Path().string();
  const std::string shm = "/Local." + std::to_string(::geteuid()) + ".QuorvelVCam";
  ASSERT_EQ(::symlink(dir.c_str(), (other.Path().string() + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((other.Path().string() + "/group").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((other.Path().string() + "/group").c_str(), 0750), 0);  // whatever the umask
  ASSERT_EQ(::mkdir((other.Path().string() + "/others").c_str(), 0701), 0);
  ASSERT_EQ(::chmod((other.Path().string() + "/others").c_str(), 0701), 0);
  ASSERT_EQ(::close(::open((other.Path().string() + "/file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const struct {
    std::optional<std::string> folder;
    std::string expected;
  } cases[] = {
      {dir, dir + "/QuorvelVCam"},
      {dir + "/", dir + "/QuorvelVCam"},
      {std::nullopt, shm},
      {"", shm},
      {dir.substr(1), shm},  // relative
      {other.Path().string() + "/missing", shm},
      {other.Path().string() + "/link", shm},
      {other.Path().string() + "/group", shm},
      {other.Path().string() + "/others", shm},
      {other.Path().string() + "/file", shm},
      {"/", shm},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SharedMemory::NameFor("Local\\QuorvelVCam", c.folder), c.expected)
        << c.folder.value_or("(unset)");
  EXPECT_EQ(SharedMemory::NameFor("Global\\QuorvelVCam", dir), "/Global.QuorvelVCam");

  if (::geteuid() == 0) {  // only root can hand a folder to another user
    ASSERT_EQ(::mkdir((other.Path().string() + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((other.Path().string() + "/theirs").c_str(), kOther, kOther), 0);
    EXPECT_EQ(SharedMemory::NameFor("Local\\QuorvelVCam", other.Path().string() + "/theirs"), shm);
  }
}

TEST_P(SharedMemoryTest, CreatesZeroedOwnerOnlyObjectThenReopensWhileMapped) {
  auto first = SharedMemory::CreateOrOpen(name, 4096);
  ASSERT_TRUE(first.memory);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.memory->Data()[4095], 0);
  first.memory->Data()[10] = 42;

  const struct stat st = Stat(path);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4096);

  auto second = SharedMemory::CreateOrOpen(name, 4096);
  ASSERT_TRUE(second.memory);
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.memory->Data()[10], 42);
  EXPECT_TRUE(SharedMemory::IsMapped(name));
}

TEST_P(SharedMemoryTest, LeftoverThatNoProcessMapsStartsAgainFromZero) {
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

TEST_P(SharedMemoryTest, SmallerObjectHeldByAnotherMappingIsRefused) {
  MakeObject(100);
  auto holder = SharedMemory::Open(name, 100);
  ASSERT_TRUE(holder);
  auto opened = SharedMemory::CreateOrOpen(name, 4096);
  EXPECT_FALSE(opened.memory);
  EXPECT_EQ(opened.failure, SharedMemory::Failure::Map);
  EXPECT_EQ(opened.refusal.reason, Reason::SmallerInUse);
  EXPECT_EQ(opened.refusal.path, path);
  EXPECT_FALSE(SharedMemory::Open(name, 4096));
}

TEST_P(SharedMemoryTest, OpenGrowsAnEmptyObjectAndNeverCreates) {
  EXPECT_FALSE(SharedMemory::Open(name, 4096));
  MakeObject(0);
  auto opened = SharedMemory::Open(name, 4096);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Size(), 4096u);
  opened->Data()[4095] = 1;  // would fault if the object had stayed empty
}

// Another local user can make the object before us. Nobody but us may own or reach the private section;
// the frame bus may be ours or root's but never writable by others.
TEST_P(SharedMemoryTest, ObjectsOthersMadeOrMayReachAreRefused) {
  const uid_t me = ::geteuid();
  const struct {
    mode_t mode;
    uid_t owner;
    bool privateAccepted;
    bool peerAccepted;
    Reason reason;
  } cases[] = {
      {0600, me, true, true, Reason::None},
      {0666, me, false, false, Reason::OpenToOthers},
      {0660, me, false, true, Reason::OpenToOthers},
      {0604, me, false, true, Reason::OpenToOthers},
      {0602, me, false, false, Reason::OpenToOthers},
      {0640, me, false, true, Reason::OpenToOthers},
      {0600, kOther, false, false, Reason::OtherUser},
      {0644, kOther, false, false, Reason::OtherUser},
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
      EXPECT_EQ(opened.refusal.reason, c.reason);
      EXPECT_EQ(opened.refusal.path, path);
      EXPECT_EQ(opened.refusal.owner, c.owner);
    }
    opened.memory.reset();
    EXPECT_EQ(SharedMemory::Open(name, 4096).has_value(), c.peerAccepted);
    // A refused object is left exactly as it was: not emptied, not taken over.
    const struct stat st = Stat(path);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_size, 4096);
    SharedMemory::Remove(name);
  }
}

// What may stand at the name besides an object: each is refused, left as it is, and named for what it is.
TEST_P(SharedMemoryTest, LinksFoldersFifosAndSecondNamesAreRefusedForWhatTheyAre) {
  // Beside the name, so that a hard link to it can be made.
  const std::string target = path + ".target";
  ASSERT_EQ(::close(::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)), 0);
  const struct {
    const char* what;
    std::function<int()> plant;
    Reason reason;
  } cases[] = {
      {"link", [&] { return ::symlink(target.c_str(), path.c_str()); }, Reason::Link},
      {"dangling link", [&] { return ::symlink((target + ".none").c_str(), path.c_str()); }, Reason::Link},
      {"folder", [&] { return ::mkdir(path.c_str(), 0700); }, Reason::NotPlainFile},
      {"fifo", [&] { return ::mkfifo(path.c_str(), 0600); }, Reason::NotPlainFile},
      {"hard link", [&] { return ::link(target.c_str(), path.c_str()); }, Reason::ExtraNames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(), 0) << std::strerror(errno);
    const struct stat before = Stat(path);
    auto opened = SharedMemory::CreateOrOpen(name, 4096);  // must not block on the FIFO either
    EXPECT_FALSE(opened.memory);
    EXPECT_EQ(opened.failure, SharedMemory::Failure::Create);
    EXPECT_EQ(opened.refusal.reason, c.reason);
    EXPECT_TRUE(opened.refusal.removable);  // ours
    const struct stat after = Stat(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Stat(target).st_size, 0);  // never written through
    if (S_ISDIR(after.st_mode))
      ::rmdir(path.c_str());
    else
      ::unlink(path.c_str());
  }
  ::unlink(target.c_str());
}

TEST_P(SharedMemoryTest, AMappingKnowsWhenItsObjectWasCutShort) {
  auto opened = SharedMemory::CreateOrOpen(name, 8192);
  ASSERT_TRUE(opened.memory);
  EXPECT_TRUE(opened.memory->IsWhole());
  const int fd = OpenSectionObject(name, O_RDWR);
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

// The runtime folder is checked when the name is chosen and again when the section is made: a folder that
// was opened to others in between is not used.
TEST(SharedMemoryFileForm, AFolderOpenedToOthersMeanwhileIsRefused) {
  TempDir runtime;
  const std::string name = SharedMemory::NameFor("Local\\QuorvelVCam", runtime.Path().string());
  ASSERT_EQ(name, runtime.Path().string() + "/QuorvelVCam");
  ASSERT_EQ(::chmod(runtime.Path().string().c_str(), 0755), 0);
  auto opened = SharedMemory::CreateOrOpen(name, 4096);
  EXPECT_FALSE(opened.memory);
  EXPECT_EQ(opened.failure, SharedMemory::Failure::Create);
  EXPECT_EQ(opened.refusal.reason, Reason::FolderNotPrivate);
  struct stat st {};
  EXPECT_NE(::lstat(name.c_str(), &st), 0);  // nothing made there
}

}  // namespace
