#pragma once
// The choice of the process's device: the usable adapters in order of preference, each tried in turn until
// a device can be created on one, so that a broken driver for the preferred adapter costs only speed.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/Exceptions.h"

namespace Quorvel::Platform::Gpu {

// Lower is preferred: discrete, integrated, any other kind, then a processor device.
inline int PreferenceRank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 1;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 3;
    default:
      return 2;
  }
}

// Orders candidates (each with a `type`) by preference; among equals the enumeration order stays.
template <class Candidate>
void OrderByPreference(std::vector<Candidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return PreferenceRank(a.type) < PreferenceRank(b.type);
  });
}

// Calls create on the candidates (each with a `name`) in order until one call returns; gives that
// candidate's index and what create made. create throws Core::SystemError when it fails; when it fails on
// every candidate (or there is none), so does this, with each candidate's failure in its message.
template <class Candidate, class Create>
auto CreateOnFirstUsable(std::span<const Candidate> candidates, Create&& create)
    -> std::pair<size_t, decltype(create(candidates.front()))> {
  std::string failures;
  for (size_t i = 0; i < candidates.size(); ++i) {
    try {
      return {i, create(candidates[i])};
    } catch (const Core::SystemError& e) {
      failures += (failures.empty() ? ": " : "; ") + std::string(candidates[i].name) + ": " + e.what();
    }
  }
  throw Core::SystemError("GPU: no Vulkan device could be created" + failures);
}

}  // namespace Quorvel::Platform::Gpu
