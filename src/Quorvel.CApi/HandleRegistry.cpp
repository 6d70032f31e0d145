#include "Quorvel.CApi/HandleRegistry.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <unordered_map>

namespace Quorvel::CApi {
namespace {

struct Table {
  std::mutex mutex;  // guards next and targets
  uint64_t next = 0;
  std::unordered_map<uint64_t, HandleTarget> targets;
};

// Never destroyed: handles that are never freed (the engine keeps its own until the process ends) must
// not be torn down while other static objects, such as the inference runtime, are going away at exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Tokens start at a random point in [2^62, 2^63): far from small integers and from user-space addresses,
// so a stray pointer or a counter mistaken for a handle misses, and they cannot wrap to zero.
uint64_t FirstToken() {
  std::random_device device;
  const uint64_t r = (uint64_t(device()) << 32) ^ uint64_t(device());
  return (uint64_t(1) << 62) | (r & ((uint64_t(1) << 61) - 1));
}

uint64_t TokenOf(const void* handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

void* HandleRegistry::Issue(HandleTarget target) {
  static_assert(sizeof(void*) == sizeof(uint64_t), "handles are 64-bit tokens");
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (t.next == 0) t.next = FirstToken();
  const uint64_t token = t.next++;
  t.targets.emplace(token, std::move(target));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(token));
}

std::optional<HandleTarget> HandleRegistry::Resolve(const void* handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.targets.find(TokenOf(handle));
  if (it == t.targets.end()) return std::nullopt;
  return it->second;
}

std::optional<HandleTarget> HandleRegistry::Revoke(const void* handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.targets.find(TokenOf(handle));
  if (it == t.targets.end()) return std::nullopt;
  HandleTarget target = std::move(it->second);
  t.targets.erase(it);
  return target;
}

size_t HandleRegistry::LiveCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.targets.size();
}

}  // namespace Quorvel::CApi
