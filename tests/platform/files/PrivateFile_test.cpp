#include "platform/files/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FifoUnblocker.h"
#include "support/FileSizeLimit.h"
#include "support/ModelFiles.h"

namespace {

using namespace Quorvel::Platform;
using QuorvelTest::ScratchDir;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = QuorvelTest::kNobody;

std::string Read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What another user could plant where an error file goes; each must be refused and left as it was.
TEST(PrivateFile, RefusesWhatOthersCouldPlant) {
  ScratchDir dir;
  const fs::path victim = dir / "victim.txt";
  const struct {
    const char* name;
    bool needsRoot;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"symbolic link", false, [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"hard link", false, [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
      {"FIFO", false, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"folder", false, [](const fs::path& p) { fs::create_directory(p); }},
      {"another user's file", true,
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << "theirs";
         ASSERT_EQ(::chown(p.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
       }},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && QuorvelTest::OtherUsersRefused()) continue;
    SCOPED_TRACE(c.name);
    std::ofstream(victim, std::ios::binary) << "precious";
    const fs::path target = dir / "quorvel_init_error.txt";
    c.plant(target);
    QuorvelTest::FifoUnblocker unblock(target, O_RDONLY);
    EXPECT_THROW(WritePrivateFile(target, "error text"), std::system_error);
    EXPECT_FALSE(unblock.Finish()) << "the open blocked";
    EXPECT_EQ(Read(victim), "precious");
    if (c.needsRoot) {
      EXPECT_EQ(Read(target), "theirs");
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOtherUser);
    }
    fs::remove_all(target);
  }
}

TEST(PrivateFile, ReplacesItsOwnFileOwnerOnly) {
  ScratchDir dir;
  const fs::path target = dir / "last_process_error.txt";
  std::ofstream(target, std::ios::binary) << "a much longer earlier text";
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  WritePrivateFile(target, "new");
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"last_process_error.txt"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The file is replaced whole: a write that fails part way (here past the process's file size limit, as on
// a full disk) leaves the old text and nothing beside it, in either kind of folder.
TEST(PrivateFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
  ScratchDir dir;
  const fs::path folder = dir / "quorvel";
  fs::create_directory(folder);
  const fs::path target = folder / "timing.txt";
  const std::function<void(const std::string&)> writers[] = {
      [&](const std::string& text) { WritePrivateFile(target, text); },
      [&](const std::string& text) { WritePrivateFileInFixedFolder(folder, "timing.txt", text); },
  };
  for (const auto& write : writers) {
    write("the old line");
    EXPECT_EQ(Read(target), "the old line");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"timing.txt"});

    bool failed = false;
    {
      // Writes may reach 16 bytes; the one past them fails with EFBIG instead of raising the signal.
      QuorvelTest::ScopedFileSizeLimit limit(16);
      try {
        write("a new line that is longer than sixteen bytes");
      } catch (const std::system_error& e) {
        failed = e.code().value() == EFBIG;
      }
    }

    EXPECT_TRUE(failed);
    EXPECT_EQ(Read(target), "the old line");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"timing.txt"});
    fs::remove(target);
  }
}

// The fixed folder must be a real folder, ours or root's, and not writable by others unless sticky.
TEST(PrivateFile, FixedFolderChecks) {
  const uid_t me = ::geteuid();
  const struct {
    mode_t mode;
    uid_t owner;
    bool accepted;
  } cases[] = {
      {0700, me, true},  {0755, me, true},          {0777, me, false},          {0775, me, false},
      {01777, me, true}, {0700, kOtherUser, false}, {01777, kOtherUser, false},
  };
  for (const auto& c : cases) {
    if (c.owner != me && QuorvelTest::OtherUsersRefused()) continue;  // only root can hand it to another user
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    ScratchDir dir;
    const fs::path folder = dir / "quorvel";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != me) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    if (c.accepted) {
      EXPECT_NO_THROW(WritePrivateFileInFixedFolder(folder, "last_process_error.txt", "text"));
      EXPECT_EQ(Read(folder / "last_process_error.txt"), "text");
    } else {
      EXPECT_THROW(WritePrivateFileInFixedFolder(folder, "last_process_error.txt", "text"),
                   std::system_error);
      EXPECT_FALSE(fs::exists(folder / "last_process_error.txt"));
    }
  }
  // A link to a folder is not the folder.
  ScratchDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_THROW(WritePrivateFileInFixedFolder(dir / "link", "x.txt", "text"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "real" / "x.txt"));
}

}  // namespace
