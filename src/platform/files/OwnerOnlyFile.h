#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace Quorvel::Platform {

// Writes bytes to path, replacing an earlier file of that name. The file is opened without following a
// symbolic link at the last component and gets owner-only permissions. Returns 0, or the errno of the
// step that failed.
int WriteOwnerOnlyFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace Quorvel::Platform
