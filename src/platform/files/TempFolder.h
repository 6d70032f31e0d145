#pragma once
#include <filesystem>

namespace Quorvel::Platform {

// The user's temporary folder: $TMPDIR when set and not empty, else /tmp. Read at every call.
std::filesystem::path TempFolder();

}  // namespace Quorvel::Platform
