#pragma once
// The process environment as the library reads and changes it. Every read and the one change the library
// makes go through one lock, so that the change never reallocates the environment under a read of ours; a
// host thread reading it at that moment is outside our reach, which is why the library changes it at most
// once per process.
#include <optional>
#include <string>

namespace Quorvel::Platform {

std::optional<std::string> GetEnvironment(const std::string& name);
// Sets `name` to `value` unless it already holds it.
void SetEnvironment(const std::string& name, const std::string& value);

}  // namespace Quorvel::Platform
