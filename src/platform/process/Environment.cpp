#include "platform/process/Environment.h"

#include <cstdlib>
#include <mutex>

namespace Quorvel::Platform {
namespace {

// Never destroyed: a de-ageing worker left running reads settings while the process exits.
std::mutex& EnvironmentLock() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

std::optional<std::string> GetEnvironment(const std::string& name) {
  std::lock_guard lock(EnvironmentLock());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  std::lock_guard lock(EnvironmentLock());
  const char* v = std::getenv(name.c_str());
  if (!v || value != v) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace Quorvel::Platform
