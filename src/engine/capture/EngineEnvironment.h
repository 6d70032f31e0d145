#pragma once
// The engine's own reader of its QUORVEL_ variables (the engine does not link the library's settings).
// Tests hand in a fixed table instead of the process environment.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Quorvel::Engine {

class EngineEnvironment {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;

  explicit EngineEnvironment(Lookup lookup) : lookup_(std::move(lookup)) {}
  // Reads the process environment (std::getenv).
  static EngineEnvironment Process();
  // A fixed table; names not in it are unset.
  static EngineEnvironment FromTable(std::map<std::string, std::string, std::less<>> values);

  // The raw value, or nothing when the variable is unset.
  std::optional<std::string> Get(std::string_view name) const {
    return lookup_ ? lookup_(name) : std::nullopt;
  }

  // Optional surrounding white space, optional sign, decimal digits, nothing else; false on overflow.
  static bool ParseInteger(std::string_view text, int32_t& out);
  // The leading decimal integer: optional leading white space and sign, digits up to the first
  // non-digit ("3x" reads 3). False when there is no digit or the value overflows.
  static bool ParseLeadingInteger(std::string_view text, int32_t& out);

 private:
  Lookup lookup_;
};

}  // namespace Quorvel::Engine
