#include "platform/files/TempFolder.h"

#include <cstdlib>

namespace Quorvel::Platform {

std::filesystem::path TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

}  // namespace Quorvel::Platform
