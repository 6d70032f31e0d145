/*
 * Picks the temporary folder from TMPDIR, falling back to /tmp when it is unset or empty.
 */
#include "platform/files/TempFolder.h"

#include "platform/process/Environment.h"

namespace Quorvel::Platform {

std::filesystem::path TempFolder() {
  const auto dir = GetEnvironment("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return "/tmp";
}

}  // namespace Quorvel::Platform
