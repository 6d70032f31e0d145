/*
 * Tests WriteOwnerOnlyFile, which returns 0 or an errno value: it replaces a longer,
 * world-readable file with exactly the new bytes at mode 0600, and refuses a symbolic link with
 * ELOOP without touching its target, a path in a missing folder with ENOENT, and a FIFO with no
 * reader without blocking.
 */
#include "platform/files/OwnerOnlyFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;
using Quorvel::Platform::WriteOwnerOnlyFile;

namespace {

// mkdtemp fills in the X's and creates a fresh folder; removal takes an error_code so a failure
// there does not throw from the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-oof-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(OwnerOnlyFile, WritesAndReplacesWithOwnerOnlyMode) {
  TempDir dir;
  const fs::path f = dir.path / "a.raw";
  {
    std::ofstream pre(f, std::ios::binary);
    pre << "an older, longer content";
  }
  ::chmod(f.c_str(), 0644);
  // The zero byte checks that the data is written as bytes, not as a terminated string.
  const std::vector<uint8_t> bytes{1, 2, 3, 0, 255};
  ASSERT_EQ(WriteOwnerOnlyFile(f.string(), bytes), 0);
  EXPECT_EQ(ReadAll(f), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OwnerOnlyFile, RefusesSymlinksMissingFoldersAndFifos) {
  TempDir dir;
  const fs::path target = dir.path / "target";
  {
    std::ofstream t(target);
    t << "keep";
  }
  const fs::path link = dir.path / "link.raw";
  fs::create_symlink(target, link);
  EXPECT_EQ(WriteOwnerOnlyFile(link.string(), std::vector<uint8_t>{9}), ELOOP);
  EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  EXPECT_EQ(WriteOwnerOnlyFile((dir.path / "missing" / "x.raw").string(), std::vector<uint8_t>{1}), ENOENT);

  const fs::path fifo = dir.path / "fifo.raw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(WriteOwnerOnlyFile(fifo.string(), std::vector<uint8_t>{1}),
            0);  // no reader: refused, not stalled
}
