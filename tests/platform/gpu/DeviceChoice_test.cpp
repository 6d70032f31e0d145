// The choice of the device over fake adapters: the order of preference, and the fall-back to the next
// adapter when creating a device on one fails.
#include "platform/gpu/DeviceChoice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Quorvel::Platform::Gpu;
using Quorvel::Core::SystemError;

struct FakeAdapter {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
};

// Creates on every adapter whose name is not in broken, noting each attempt.
struct FakeCreate {
  std::set<std::string> broken;
  std::vector<std::string> tried;
  std::string operator()(const FakeAdapter& a) {
    tried.push_back(a.name);
    if (broken.count(a.name)) throw SystemError("GPU: vkCreateDevice failed: initialisation failed");
    return "device on " + a.name;
  }
};

TEST(DeviceChoice, HardwareAdaptersComeFirstThenTheProcessorDevice) {
  // Discrete before integrated before any other kind, the software (processor) device last; adapters of
  // one kind keep the order the driver lists them in.
  std::vector<FakeAdapter> adapters = {{"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU},
                                       {"virtual", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU},
                                       {"igpu-a", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
                                       {"dgpu-a", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
                                       {"other", VK_PHYSICAL_DEVICE_TYPE_OTHER},
                                       {"igpu-b", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
                                       {"dgpu-b", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}};
  OrderByPreference(adapters);
  std::vector<std::string> names;
  for (const auto& a : adapters) names.push_back(a.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"dgpu-a", "dgpu-b", "igpu-a", "igpu-b", "virtual", "other", "cpu"}));
}

TEST(DeviceChoice, AFailedCreationMovesOnToTheNextAdapter) {
  struct Case {
    std::set<std::string> broken;
    std::string chosen;
    std::vector<std::string> tried;
  };
  const std::vector<FakeAdapter> adapters = {{"dgpu"}, {"igpu"}, {"cpu"}};
  const std::vector<Case> cases = {
      {{}, "dgpu", {"dgpu"}},
      {{"dgpu"}, "igpu", {"dgpu", "igpu"}},
      {{"dgpu", "igpu"}, "cpu", {"dgpu", "igpu", "cpu"}},
      {{"igpu"}, "dgpu", {"dgpu"}},
  };
  for (const auto& c : cases) {
    FakeCreate create{c.broken, {}};
    const auto [index, made] = CreateOnFirstUsable(std::span<const FakeAdapter>(adapters), create);
    EXPECT_EQ(adapters[index].name, c.chosen);
    EXPECT_EQ(made, "device on " + c.chosen);
    EXPECT_EQ(create.tried, c.tried);
  }
}

TEST(DeviceChoice, FailsNamingEachAdapterWhenNoneCanMakeADevice) {
  const std::vector<FakeAdapter> adapters = {{"dgpu"}, {"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU}};
  FakeCreate create{{"dgpu", "cpu"}, {}};
  try {
    CreateOnFirstUsable(std::span<const FakeAdapter>(adapters), create);
    FAIL() << "no adapter works, yet a device was made";
  } catch (const SystemError& e) {
    EXPECT_STREQ(e.what(),
                 "GPU: no Vulkan device could be created: dgpu: GPU: vkCreateDevice failed: initialisation "
                 "failed; cpu: GPU: vkCreateDevice failed: initialisation failed");
  }
  EXPECT_EQ(create.tried, (std::vector<std::string>{"dgpu", "cpu"}));

  FakeCreate none;
  EXPECT_THROW(CreateOnFirstUsable(std::span<const FakeAdapter>(), none), SystemError);
  EXPECT_TRUE(none.tried.empty());
}

}  // namespace
