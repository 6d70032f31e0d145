#include "platform/shm/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/shm/GuardedAccess.h"
#include "support/ChildProcess.h"
#include "support/SectionObjects.h"
#include "support/TempDir.h"

namespace {

using Quorvel::Platform::SharedMemory;
using Reason = SharedMemory::Reason;
using QuorvelTest::OpenSectionObject;
using QuorvelTest::TempDir;

constexpr uid_t kOther = QuorvelTest::kNobody;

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
    int fd = PlantEmpty();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  // The same with a mode and, when `owner` is not ours, another user's ownership (needs root).
  void MakeForeignObject(off_t size, mode_t mode, uid_t owner) {
    int fd = PlantEmpty();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);  // not cut down by the umask
    if (owner != ::geteuid()) {
      ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    }
    ::close(fd);
  }
  // The folder that holds the object, where a test mounts a small file system of its own.
  std::string Holder() const { return GetParam() == Form::PosixObject ? "/dev/shm" : folder.Path().string(); }

  // A new, empty section, as its maker has it before sizing it. Its descriptor, or -1.
  int PlantEmpty() const { return OpenSectionObject(name, O_RDWR | O_CREAT | O_EXCL, 0600); }
  // Its maker's mapping of `size` bytes, or MAP_FAILED.
  static void* Hold(int fd, size_t size) {
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }

  static constexpr char kMark = 42;
  // In a child: an earlier section of `size` bytes that its maker wrote only kMark at byte 10 of, so that
  // it holds little room. Its descriptor, or -1.
  int PlantSparse(off_t size) const {
    const int fd = PlantEmpty();
    if (fd >= 0 && (::ftruncate(fd, size) != 0 || ::pwrite(fd, &kMark, 1, 10) != 1)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Runs `body` in a child with a small file system of its own at Holder(); skipped where there can be none.
  void ExpectInSmallFolder(size_t bytes, const std::function<std::string()>& body) const {
    const auto outcome = QuorvelTest::RunInChild([&]() -> std::string {
      if (auto failed = QuorvelTest::MountSmallTmpfs(Holder(), bytes); !failed.empty()) return failed;
      return body();
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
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
// other runtime folder leaves the section in shared memory. The path is normalised by name first, and the
// folder it then names must not itself be a link, however the path is spelt.
TEST(SharedMemoryNames, LocalSectionsGoIntoTheRuntimeFolderOnlyWhenItIsPrivate) {
  using Verdict = SharedMemory::FolderVerdict;
  TempDir runtime, other;
  const std::string dir = runtime.Path().string();
  const std::string o = other.Path().string();
  const std::string leaf = runtime.Path().filename().string();
  const std::string shm = "/Local." + std::to_string(::geteuid()) + ".QuorvelVCam";
  const std::string inDir = dir + "/QuorvelVCam";
  ASSERT_EQ(::symlink(dir.c_str(), (o + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((o + "/group").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((o + "/group").c_str(), 0750), 0);  // whatever the umask
  ASSERT_EQ(::mkdir((o + "/others").c_str(), 0701), 0);
  ASSERT_EQ(::chmod((o + "/others").c_str(), 0701), 0);
  ASSERT_EQ(::close(::open((o + "/file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const struct {
    std::optional<std::string> folder;
    std::string expected;
    Verdict verdict;
  } cases[] = {
      {dir, inDir, Verdict::Private},
      {dir + "/", inDir, Verdict::Private},
      {dir + "//", inDir, Verdict::Private},
      {dir + "/.", inDir, Verdict::Private},
      {dir + "/./", inDir, Verdict::Private},
      {dir + "/../" + leaf, inDir, Verdict::Private},
      {dir + "/missing/..", inDir, Verdict::Private},  // by name: the missing part is never looked at
      {"/" + dir, inDir, Verdict::Private},
      {std::nullopt, shm, Verdict::Unset},
      {"", shm, Verdict::Unset},
      {dir.substr(1), shm, Verdict::Relative},
      {"./" + dir, shm, Verdict::Relative},
      {o + "/missing", shm, Verdict::Missing},
      {o + "/file/sub", shm, Verdict::Missing},
      {o + "/link", shm, Verdict::Link},
      {o + "/link/", shm, Verdict::Link},
      {o + "/link//", shm, Verdict::Link},
      {o + "/link/.", shm, Verdict::Link},
      {o + "/link/./", shm, Verdict::Link},
      {o + "/group/../link", shm, Verdict::Link},
      {o + "/link/../link", shm, Verdict::Link},
      {o + "/group", shm, Verdict::OpenToOthers},
      {o + "/others", shm, Verdict::OpenToOthers},
      {o + "/file", shm, Verdict::NotFolder},
      {"/", shm, Verdict::RootFolder},
      {dir + "/../../../../../../../../..", shm, Verdict::RootFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.value_or("(unset)"));
    const SharedMemory::Choice choice = SharedMemory::Choose("Local\\QuorvelVCam", c.folder);
    EXPECT_EQ(choice.name, c.expected);
    EXPECT_EQ(choice.runtimeFolder.verdict, c.verdict);
    EXPECT_EQ(SharedMemory::NameFor("Local\\QuorvelVCam", c.folder), c.expected);
  }
  EXPECT_EQ(SharedMemory::Choose("Local\\QuorvelVCam", o + "/group").runtimeFolder.mode, 0750u);
  EXPECT_EQ(SharedMemory::NameFor("Global\\QuorvelVCam", dir), "/Global.QuorvelVCam");

  if (!QuorvelTest::OtherUsersRefused()) {  // only root can hand a folder to another user
    ASSERT_EQ(::mkdir((o + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((o + "/theirs").c_str(), kOther, kOther), 0);
    const SharedMemory::Choice choice = SharedMemory::Choose("Local\\QuorvelVCam", o + "/theirs/");
    EXPECT_EQ(choice.name, shm);
    EXPECT_EQ(choice.runtimeFolder.verdict, Verdict::OtherUser);
    EXPECT_EQ(choice.runtimeFolder.owner, kOther);
  }
}

TEST(SharedMemoryNames, PathsAreNormalisedByName) {
  const struct {
    const char* given;
    const char* normal;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000"},
      {"/run/user/1000/", "/run/user/1000"},
      {"//run///user//1000//", "/run/user/1000"},
      {"/run/./user/./1000/.", "/run/user/1000"},
      {"/run/user/x/../1000", "/run/user/1000"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"/", "/"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"relative/./x/", "relative/./x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(SharedMemory::NormalisePath(c.given), c.normal) << c.given;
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
    if (c.owner != me && QuorvelTest::OtherUsersRefused()) continue;  // only root can hand it to another user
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
  using Removal = SharedMemory::Removal;
  const auto folderWithFile = [&] {
    return ::mkdir(path.c_str(), 0700) == 0 ? ::close(::creat((path + "/f").c_str(), 0600)) : -1;
  };
  const struct {
    const char* what;
    std::function<int()> plant;
    Reason reason;
    Removal removal;  // all ours: each can go, the folder by the right command
  } cases[] = {
      {"link", [&] { return ::symlink(target.c_str(), path.c_str()); }, Reason::Link, Removal::File},
      {"dangling link", [&] { return ::symlink((target + ".none").c_str(), path.c_str()); }, Reason::Link,
       Removal::File},
      {"folder", [&] { return ::mkdir(path.c_str(), 0700); }, Reason::NotPlainFile, Removal::EmptyFolder},
      {"folder with a file", folderWithFile, Reason::NotPlainFile, Removal::FolderTree},
      {"fifo", [&] { return ::mkfifo(path.c_str(), 0600); }, Reason::NotPlainFile, Removal::File},
      {"hard link", [&] { return ::link(target.c_str(), path.c_str()); }, Reason::ExtraNames, Removal::File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(), 0) << std::strerror(errno);
    const struct stat before = Stat(path);
    auto opened = SharedMemory::CreateOrOpen(name, 4096);  // must not block on the FIFO either
    EXPECT_FALSE(opened.memory);
    EXPECT_EQ(opened.failure, SharedMemory::Failure::Create);
    EXPECT_EQ(opened.refusal.reason, c.reason);
    EXPECT_EQ(opened.refusal.removal, c.removal);
    EXPECT_EQ(opened.refusal.owner, ::geteuid());
    EXPECT_EQ(opened.refusal.type, before.st_mode & S_IFMT);
    const struct stat after = Stat(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Stat(target).st_size, 0);  // never written through
    if (S_ISDIR(after.st_mode))
      std::filesystem::remove_all(path);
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
  const auto choice = SharedMemory::Choose("Local\\QuorvelVCam", runtime.Path().string());
  const std::string& name = choice.name;
  ASSERT_EQ(name, runtime.Path().string() + "/QuorvelVCam");
  ASSERT_EQ(::chmod(runtime.Path().string().c_str(), 0755), 0);
  auto opened = SharedMemory::CreateOrOpen(name, 4096, choice.runtimeFolder);
  EXPECT_FALSE(opened.memory);
  EXPECT_EQ(opened.failure, SharedMemory::Failure::Create);
  EXPECT_EQ(opened.refusal.reason, Reason::FolderNotPrivate);
  struct stat st {};
  EXPECT_NE(::lstat(name.c_str(), &st), 0);  // nothing made there
}

// The section goes into the folder that was chosen, as it was opened then, whatever has since been put at
// its path.
TEST(SharedMemoryFileForm, TheFolderThatWasChosenIsTheOneUsed) {
  TempDir base;
  const std::string run = base.Path().string() + "/run", moved = base.Path().string() + "/moved";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  const auto choice = SharedMemory::Choose("Local\\QuorvelVCam", run + "/");
  ASSERT_EQ(choice.name, run + "/QuorvelVCam");
  ASSERT_EQ(::rename(run.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), run.c_str()), 0);  // the old path now leads there through a link
  auto opened = SharedMemory::CreateOrOpen(choice.name, 4096, choice.runtimeFolder);
  ASSERT_TRUE(opened.memory);
  struct stat st {};
  EXPECT_EQ(::lstat((moved + "/QuorvelVCam").c_str(), &st), 0);
  ASSERT_EQ(::lstat(run.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A full file system fails the section when it is made, as on Windows, where a section's pages are
// committed then: never later, with a SIGBUS at some write. What this call made goes again; what it found
// stays as it was.
constexpr size_t kSmallFolder = 16 << 20, kSection = 4 << 20, kLeft = 1 << 20;

TEST_P(SharedMemoryTest, NoRoomFailsWhenTheSectionIsMadeAndLeavesNothingBehind) {
  ExpectInSmallFolder(kSmallFolder, [&]() -> std::string {
    if (auto failed = QuorvelTest::FillUp(Holder(), kLeft); !failed.empty()) return failed;
    auto opened = SharedMemory::CreateOrOpen(name, kSection);
    std::string wrong;
    if (opened.memory) wrong += "made without room; ";
    if (opened.failure != SharedMemory::Failure::Create) wrong += "not a creation failure; ";
    if (opened.refusal.reason != Reason::NoRoom || opened.refusal.error != ENOSPC)
      wrong += "reason " + std::to_string(static_cast<int>(opened.refusal.reason)) + ", error " +
               std::to_string(opened.refusal.error) + "; ";
    if (opened.refusal.path != path || opened.refusal.folder != Holder() || opened.refusal.size != kSection)
      wrong += "names " + opened.refusal.path + " in " + opened.refusal.folder + "; ";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) wrong += "left behind; ";
    return wrong;
  });
}

// An earlier run's section without room to be taken over, and a section another program made and maps
// with pages it never wrote (the engine would fault at its first write there): each is refused for room
// and left as it was.
TEST_P(SharedMemoryTest, NoRoomLeavesASectionItFoundAsItWas) {
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "left over");
    ExpectInSmallFolder(kSmallFolder, [&]() -> std::string {
      const int fd = PlantSparse(kSection);
      if (fd < 0) return "cannot plant";
      std::optional<SharedMemory> holder;  // its maker's mapping
      if (inUse && !(holder = SharedMemory::Open(name, kSection))) return "cannot hold";
      if (auto failed = QuorvelTest::FillUp(Holder(), kLeft); !failed.empty()) return failed;
      auto opened = SharedMemory::CreateOrOpen(name, kSection);
      std::string wrong;
      if (opened.memory || opened.refusal.reason != Reason::NoRoom) wrong += "not refused for room; ";
      struct stat st {};
      char seen = 0;
      if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(kSection)) wrong += "resized; ";
      if (::pread(fd, &seen, 1, 10) != 1 || seen != kMark) wrong += "changed; ";
      if (::lstat(path.c_str(), &st) != 0) wrong += "removed; ";
      ::close(fd);
      return wrong;
    });
  }
}

// A program that opens the section may size it at any moment, also while the engine reserves room for
// it: a leftover that a program opened after the engine's look, and an empty section whose maker maps it.
// A failed reservation leaves the size that program gave, so its mapping stays whole.
TEST_P(SharedMemoryTest, AFailedReservationKeepsTheSizeAnotherProgramGaveMeanwhile) {
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped by its maker" : "left over");
    ExpectInSmallFolder(kSmallFolder, [&]() -> std::string {
      const int fd = PlantEmpty();
      if (fd < 0) return "cannot plant";
      void* held = nullptr;  // the other program's mapping, made while the section is still empty
      if (mapped && (held = Hold(fd, kSection)) == MAP_FAILED) return "cannot hold";
      if (auto failed = QuorvelTest::FillUp(Holder(), kLeft); !failed.empty()) return failed;
      const auto sizeIt = [fd] { (void)::ftruncate(fd, static_cast<off_t>(kSection)); };
      if (auto failed = QuorvelTest::BeforeEachFallocate(sizeIt); !failed.empty()) return failed;
      auto opened = SharedMemory::CreateOrOpen(name, kSection);
      std::string wrong;
      if (opened.memory || opened.refusal.reason != Reason::NoRoom) wrong += "not refused for room; ";
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(kSection))
        wrong += "its size is now " + std::to_string(st.st_size) + "; ";
      if (held && !Quorvel::Platform::GuardedFill(static_cast<uint8_t*>(held), 1, 4096))
        wrong += "its maker's next write faulted; ";
      return wrong;
    });
  }
}

// Once made, taken over or taken as it is, a section has its room: it never faults when its folder fills.
TEST_P(SharedMemoryTest, AReservedSectionNeverFaultsWhenItsFolderFillsUp) {
  const struct {
    const char* found;
    bool planted, leftover, sized, created;
  } cases[] = {
      {"nothing", false, false, false, true},
      {"a leftover", true, true, true, true},
      {"a sparse section in use", true, false, true, false},
      {"an empty section its maker maps before sizing it", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    ExpectInSmallFolder(kSmallFolder, [&]() -> std::string {
      void* held = nullptr;  // the maker's mapping of a section in use
      if (c.planted) {
        const int fd = c.sized ? PlantSparse(c.leftover ? kSection + 4096 : kSection) : PlantEmpty();
        if (fd < 0) return "cannot plant";
        if (!c.leftover) held = Hold(fd, kSection);
        ::close(fd);
        if (held == MAP_FAILED) return "cannot hold";
      }
      auto opened = SharedMemory::CreateOrOpen(name, kSection);
      if (!opened.memory || opened.created != c.created) return "not made or taken";
      const bool marked = c.planted && !c.leftover && c.sized;
      if (opened.memory->Data()[10] != (marked ? kMark : 0)) return "wrong contents";
      if (auto failed = QuorvelTest::FillUp(Holder(), 0); !failed.empty()) return failed;
      // Every page of it can be written although the file system is full.
      if (!Quorvel::Platform::GuardedFill(opened.memory->Data(), 1, kSection)) return "faulted";
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(kSection))
        return "not cut to its size";
      return "";
    });
  }
}

// Where room cannot be reserved (a file system without it, or a sandbox that refuses the call, which most
// often answers EPERM), sections are made and taken over by their size alone, as before there were
// reservations.
TEST_P(SharedMemoryTest, WithoutReservationsSectionsAreStillMadeAndEmptied) {
  for (const int refused : {EOPNOTSUPP, ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(refused));
    const auto outcome = QuorvelTest::RunInChild([&]() -> std::string {
      if (auto failed = QuorvelTest::RefuseFallocate(refused); !failed.empty()) return failed;
      std::string wrong;
      {
        auto made = SharedMemory::CreateOrOpen(name, kSection);
        if (!made.memory || !made.created)
          return "not made: reason " + std::to_string(static_cast<int>(made.refusal.reason));
        made.memory->Data()[10] = 42;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(kSection))
          wrong += "not sized; ";
      }
      auto again = SharedMemory::CreateOrOpen(name, kSection);  // the leftover of the first
      if (!again.memory || !again.created || again.memory->Data()[10] != 0) wrong += "leftover not emptied; ";
      again.memory.reset();
      // An empty section that its maker maps is sized for it, and one in use is taken as it is.
      SharedMemory::Remove(name);
      const int fd = PlantEmpty();
      void* held = Hold(fd, kSection);
      if (fd < 0 || held == MAP_FAILED) return wrong + "cannot hold";
      ::close(fd);
      for (const char* which : {"empty", "sized"}) {
        auto taken = SharedMemory::CreateOrOpen(name, kSection);
        struct stat st {};
        if (!taken.memory || taken.created || ::lstat(path.c_str(), &st) != 0 ||
            st.st_size != static_cast<off_t>(kSection))
          wrong += std::string(which) + " one in use not taken at its size; ";
      }
      return wrong;
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
    SharedMemory::Remove(name);
  }
}

// Another user who keeps making and removing the name cannot make a refusal name the wrong owner or fail
// with a bare system error: the owner named is the one seen, and a name that vanished under a look is
// looked at again before it is called a moving target.
TEST(SharedMemoryRace, ANameMadeAndRemovedMeanwhileIsRefusedForWhatWasSeen) {
  if (const auto& refused = QuorvelTest::OtherUsersRefused()) GTEST_SKIP() << *refused;
  constexpr uid_t kEngine = QuorvelTest::kSecondUser;
  const std::string name = "/QuorvelShmRace." + std::to_string(::getpid());
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    if (!QuorvelTest::BecomeUser(kOther).empty()) ::_exit(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) ::close(fd);
      ::shm_unlink(name.c_str());
    }
    ::_exit(0);
  }
  const auto outcome = QuorvelTest::RunInChild([&]() -> std::string {
    if (auto failed = QuorvelTest::BecomeUser(kEngine); !failed.empty()) return failed;
    // On a busy machine the maker may take a while to start: the looks begin once its name has been seen.
    const std::string path = SharedMemory::FileSystemPath(name);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    while (::lstat(path.c_str(), &st) != 0 && std::chrono::steady_clock::now() < giveUp) {
    }
    std::string wrong;
    int refusedAsTheirs = 0, wrongCount = 0;
    for (int attempt = 0; attempt < 3000; ++attempt) {
      auto opened = SharedMemory::CreateOrOpen(name, 4096);
      if (opened.memory) {  // taken between two of theirs: give it back
        opened.memory.reset();
        SharedMemory::Remove(name);
        continue;
      }
      const auto& r = opened.refusal;
      if (r.reason == Reason::OtherUser && r.owner == kOther && r.removal == SharedMemory::Removal::Cannot) {
        ++refusedAsTheirs;
      } else if ((r.reason != Reason::Changing || r.owner) && ++wrongCount <= 5) {
        wrong += "reason " + std::to_string(static_cast<int>(r.reason)) + " owner " +
                 (r.owner ? std::to_string(*r.owner) : std::string("unseen")) + " error " +
                 std::to_string(r.error) + "; ";
      }
    }
    if (wrongCount == 0 && refusedAsTheirs == 0) return QuorvelTest::Skip("never met their object");
    return wrongCount == 0 ? "" : std::to_string(wrongCount) + " wrong refusals, the first: " + wrong;
  });
  ::kill(maker, SIGKILL);
  ::waitpid(maker, nullptr, 0);
  ::shm_unlink(name.c_str());
  if (outcome.skipped) GTEST_SKIP() << outcome.failure;
  EXPECT_EQ(outcome.failure, "");
}

// In a runtime folder of ours, what another user left there can go only when we may empty it: their empty
// folder by rmdir; their folder with files in it cannot go, but it can be moved out of the way.
TEST(SharedMemoryFileForm, AnotherUsersFolderGoesOnlyWhenEmpty) {
  if (const auto& refused = QuorvelTest::OtherUsersRefused()) GTEST_SKIP() << *refused;
  constexpr uid_t kOwner = QuorvelTest::kSecondUser;
  TempDir base;
  ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
  const std::string runtime = base.Path().string() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime.c_str(), kOwner, kOwner), 0);
  const std::string name = runtime + "/QuorvelVCam";
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "with a file" : "empty");
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    if (withFile) {
      ASSERT_EQ(::close(::creat((name + "/theirs").c_str(), 0644)), 0);
    }
    ASSERT_EQ(::chown(name.c_str(), kOther, kOther), 0);
    const auto outcome = QuorvelTest::RunInChild([&]() -> std::string {
      if (auto failed = QuorvelTest::BecomeUser(kOwner); !failed.empty()) return failed;
      const auto opened = SharedMemory::CreateOrOpen(name, 4096);
      const auto& r = opened.refusal;
      if (::access(runtime.c_str(), W_OK | X_OK) != 0)
        return QuorvelTest::Skip("the temporary folder is out of reach");
      const auto expected = withFile ? SharedMemory::Removal::MoveAside : SharedMemory::Removal::EmptyFolder;
      if (opened.memory || r.reason != Reason::NotPlainFile || r.type != S_IFDIR || r.owner != kOther ||
          r.removal != expected)
        return "reason " + std::to_string(static_cast<int>(r.reason)) + " removal " +
               std::to_string(static_cast<int>(r.removal));
      // What was said can be done is done.
      if (!withFile && ::rmdir(name.c_str()) != 0) return "rmdir failed";
      if (withFile && ::rmdir(name.c_str()) == 0) return "removed after all";
      if (withFile && ::rename(name.c_str(), (name + ".moved").c_str()) != 0) return "not moved aside";
      return "";
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
    std::filesystem::remove_all(name);
    std::filesystem::remove_all(name + ".moved");
  }
}

}  // namespace
