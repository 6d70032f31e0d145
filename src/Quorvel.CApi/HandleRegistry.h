#pragma once
#include <cstddef>
#include <optional>

#include "Quorvel.CApi/HolderBuilder.h"

namespace Quorvel::CApi {

// Handles are tokens looked up in one process-wide table, never addresses: a garbage, stale or freed
// handle is simply not found. Tokens are non-zero and never reused within a process. The table shares
// ownership of each target, so a call that has resolved a handle keeps its object alive through a
// racing free.
class HandleRegistry {
 public:
  static void* Issue(HandleTarget target);
  // The handle's target, or nothing.
  static std::optional<HandleTarget> Resolve(const void* handle);
  // Removes the handle and gives its target, or nothing when it was not live.
  static std::optional<HandleTarget> Revoke(const void* handle);
  static size_t LiveCount();
};

}  // namespace Quorvel::CApi
