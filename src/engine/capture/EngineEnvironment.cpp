/*
 * Reads the engine's variables through a lookup function, either the process environment or a
 * fixed table, and parses integers without depending on the locale. ParseInteger and
 * ParseLeadingInteger share ReadInteger and differ only in trimming and in whether trailing text
 * is allowed.
 */
#include "engine/capture/EngineEnvironment.h"

#include <cstdlib>

namespace Quorvel::Engine {
namespace {

bool IsSpace(char c) {
  // Space plus tab, line feed, vertical tab, form feed and carriage return, matching the "C"
  // locale whatever the current one is.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Sign and digits from the start of `s`; `used` tells how many characters were read.
bool ReadInteger(std::string_view s, int32_t& out, size_t& used) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const size_t firstDigit = i;
  int64_t value = 0;
  while (i < s.size() && IsDigit(s[i])) {
    value = value * 10 + (s[i] - '0');
    // Stopping just past 2147483648 lets "-2147483648" through and keeps the 64-bit sum from ever
    // overflowing on long digit strings.
    if (value > 2147483648LL) return false;
    ++i;
  }
  if (i == firstDigit) return false;
  if (negative) value = -value;
  // After the sign, "2147483648" is rejected here while its negative is accepted.
  if (value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  used = i;
  return true;
}

}  // namespace

EngineEnvironment EngineEnvironment::Process() {
  return EngineEnvironment([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

EngineEnvironment EngineEnvironment::FromTable(std::map<std::string, std::string, std::less<>> values) {
  // The transparent comparator lets find take the string_view without building a std::string.
  return EngineEnvironment([values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

bool EngineEnvironment::ParseInteger(std::string_view text, int32_t& out) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  int32_t value = 0;
  size_t used = 0;
  // Trailing text fails: " 12 " reads 12, "12x" fails.
  if (!ReadInteger(text, value, used) || used != text.size()) return false;
  out = value;
  return true;
}

bool EngineEnvironment::ParseLeadingInteger(std::string_view text, int32_t& out) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  size_t used = 0;
  return ReadInteger(text, out, used);
}

}  // namespace Quorvel::Engine
