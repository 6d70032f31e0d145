/*
 * Checks that WriteCameraList and WriteCameraFile refuse to write when their target path is a
 * symbolic link, leaving the linked file's bytes alone. It also checks that once the link is gone
 * they write BOM-prefixed CRLF text that only the owner can read and write.
 */
#include "engine/capture/CameraTextFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace Quorvel::Engine;
namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Another user may plant a link in the text folder; the engine must not write through it.
TEST(CameraTextFiles, NeverWriteThroughAPlantedLinkAndKeepTheirBytes) {
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory.
  char dir[] = "/tmp/quorvel_textfiles_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path folder = dir;
  const struct {
    const char* name;
    std::function<bool()> write;
    std::string expected;
  } cases[] = {
      {"camera_list.txt",
       [&] {
         return WriteCameraList(folder, {"Cam A", "Cam B"});
       },
       "\xEF\xBB\xBF"
       "Cam A\r\nCam B\r\n"},
      {"camera.txt", [&] { return WriteCameraFile(folder, "Cam A", 1280, 720); },
       "\xEF\xBB\xBF"
       "Cam A\t1280\t720\t1280\t720\r\n"},
  };
  for (const auto& c : cases) {
    const fs::path victim = folder / (std::string(c.name) + ".victim");
    std::ofstream(victim, std::ios::binary) << "keep";
    // The link stands where the text file would go, so the write must fail and "keep" must
    // survive.
    fs::create_symlink(victim, folder / c.name);
    EXPECT_FALSE(c.write()) << c.name;
    EXPECT_EQ(Read(victim), "keep") << c.name;

    // Removing the link lets the same call create a fresh regular file.
    fs::remove(folder / c.name);
    ASSERT_TRUE(c.write()) << c.name;
    EXPECT_EQ(Read(folder / c.name), c.expected) << c.name;
    // Masking with perms::all compares only the permission bits, expecting mode 0600.
    EXPECT_EQ(fs::status(folder / c.name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
  }
  fs::remove_all(folder);
}

}  // namespace
