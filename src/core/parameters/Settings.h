#pragma once
// The one reader of the library's QUORVEL_ variables. Integers and reals parse one way whatever the
// locale; a missing, unparsable or out-of-range value gives the caller's default.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Quorvel::Core::Parameters {

class Settings {
 public:
  // The raw value, or nothing when the variable is unset (test overrides first, then the environment).
  static std::optional<std::string> Get(std::string_view name);

  // Optional surrounding white space, optional sign, decimal digits; false on overflow.
  static bool ParseInteger(std::string_view text, int32_t& out);
  // Optional surrounding white space, optional sign, digits with "." as decimal point, optional exponent;
  // false for anything else and for results that are not finite.
  static bool ParseReal(std::string_view text, double& out);

  static int32_t Integer(std::string_view name, int32_t fallback,
                         const std::function<bool(int32_t)>& accept = nullptr);
  static double Real(std::string_view name, double fallback,
                     const std::function<bool(double)>& accept = nullptr);

  // Tests replace variables without touching the process environment; nothing = unset.
  static void SetOverride(std::string_view name, std::optional<std::string> value);
  static void ClearOverrides();
  // Makes every once-per-process setting read again on its next use (tests only).
  static void ResetProcessSettings();
  static uint64_t Generation();
};

// A value read once per process, safely against concurrent first use.
template <class T>
class ProcessSetting {
 public:
  explicit ProcessSetting(std::function<T()> load) : load_(std::move(load)) {}

  T Get() {
    std::lock_guard lock(mutex_);
    const uint64_t gen = Settings::Generation();
    if (!value_ || generation_ != gen) {
      value_ = load_();
      generation_ = gen;
    }
    return *value_;
  }

 private:
  std::function<T()> load_;
  std::mutex mutex_;
  std::optional<T> value_;
  uint64_t generation_ = 0;
};

}  // namespace Quorvel::Core::Parameters
