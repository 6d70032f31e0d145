#pragma once
// Sets QUORVEL_ variables for one test without touching the process environment, and forgets
// once-per-process settings before and after so nothing leaks into the next test.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/parameters/Settings.h"

namespace QuorvelTest {

class ScopedSettings {
 public:
  ScopedSettings(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values = {}) {
    using Quorvel::Core::Parameters::Settings;
    Settings::ClearOverrides();
    Settings::ResetProcessSettings();
    for (const auto& [name, value] : values) Settings::SetOverride(name, value);
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    Quorvel::Core::Parameters::Settings::SetOverride(name, std::move(value));
  }
  ~ScopedSettings() {
    using Quorvel::Core::Parameters::Settings;
    Settings::ClearOverrides();
    Settings::ResetProcessSettings();
  }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
};

}  // namespace QuorvelTest
