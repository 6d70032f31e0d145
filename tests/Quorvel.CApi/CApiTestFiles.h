#pragma once
// Small file helpers for the C interface's tests: reading a whole file, and pointing TMPDIR somewhere for
// one test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace QuorvelTest {

// The whole file, or nothing when it does not exist.
inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned Permissions(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets TMPDIR for the life of the object and restores the previous value.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::filesystem::path& dir) : tmpdir_("TMPDIR", dir.c_str()) {}

 private:
  ScopedEnv tmpdir_;
};

}  // namespace QuorvelTest
