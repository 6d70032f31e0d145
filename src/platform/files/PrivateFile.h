#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace Quorvel::Platform {

// Replaces the file at path whole with text, owner-only (0600): the text goes into a new file in the same
// folder, renamed over the old one, so a failed write (a full disk) leaves the old file as it was and no
// new one. Refuses to replace a symbolic link, a file that has other hard links, that is not a regular
// file or that belongs to another user, so nobody can plant a link that makes the caller overwrite some
// other file. Never creates folders. Throws std::system_error on failure.
void WritePrivateFile(const std::filesystem::path& path, std::string_view text);

// The same for the file name inside folder, where folder is a fixed, well-known path that other users
// might have planted: it must be a real folder (not a link), owned by the caller or by root, and not
// writable by others unless it is sticky. A missing folder fails with ENOENT.
void WritePrivateFileInFixedFolder(const std::filesystem::path& folder, const std::string& name,
                                   std::string_view text);

}  // namespace Quorvel::Platform
