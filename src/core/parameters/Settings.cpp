/*
 * Reads named settings from a process-wide override map, falling back to the environment, and
 * parses them with strict locale-independent grammars. Integer and Real chain Get, the parser and
 * an optional accept check, and return the fallback on any failure. A global generation counter,
 * bumped by ResetProcessSettings, lets cached readers such as ProcessSetting see that they must
 * reload.
 */
#include "core/parameters/Settings.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/process/Environment.h"

namespace Quorvel::Core::Parameters {
namespace {

// Never destroyed: a de-ageing worker left running reads settings while the process exits.
std::mutex& OverrideMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// std::less<> lets find take a string_view without building a string.
std::map<std::string, std::optional<std::string>, std::less<>>& Overrides() {
  static auto* o = new std::map<std::string, std::optional<std::string>, std::less<>>;
  return *o;
}
// Starts at 1, so it differs from a ProcessSetting's initial generation of 0.
std::atomic<uint64_t> generation{1};

bool IsSpace(char c) {
  // Matches space and the codes 9 to 13 (\t, \n, \v, \f, \r), whatever the locale.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string> Settings::Get(std::string_view name) {
  {
    std::lock_guard lock(OverrideMutex());
    auto it = Overrides().find(name);
    // An override is returned even when it holds nothing, so an empty override hides the
    // environment variable and the name reads as unset.
    if (it != Overrides().end()) return it->second;
  }
  return Platform::GetEnvironment(std::string(name));
}

bool Settings::ParseInteger(std::string_view text, int32_t& out) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
    // The limit is 2^31 so that "-2147483648" still parses; because the check runs after every
    // digit, long digit strings stop before int64 overflows.
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  // A positive 2147483648 passes the loop and is rejected here.
  if (value > INT32_MAX || value < INT32_MIN) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool Settings::ParseReal(std::string_view text, double& out) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Validate the shape first: from_chars alone would accept "inf", "nan" and hexadecimal forms.
  size_t i = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // At least one digit is needed, before or after the point: ".5" and "5." pass, while "." fails.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Anything left after the optional exponent, such as "1.0f" or "1,5", fails.
  if (i != s.size()) return false;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ptr != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Underflow (a negative exponent) reads as zero; overflow is out of range.
    const size_t e = s.find_first_of("eE");
    // Underflow is accepted only when the exponent is negative: "1e-400" reads as 0, while "1e400"
    // fails.
    if (e == std::string_view::npos || s.substr(e + 1).find('-') != 0) return false;
    value = 0;
  } else if (ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  // The sign is applied last, so "-0" gives -0.0.
  out = negative ? -value : value;
  return true;
}

int32_t Settings::Integer(std::string_view name, int32_t fallback,
                          const std::function<bool(int32_t)>& accept) {
  auto raw = Get(name);
  int32_t v = 0;
  // An unset name, or text that does not parse, gives the fallback; an empty accept function
  // accepts every value.
  if (!raw || !ParseInteger(*raw, v)) return fallback;
  if (accept && !accept(v)) return fallback;
  return v;
}

double Settings::Real(std::string_view name, double fallback, const std::function<bool(double)>& accept) {
  auto raw = Get(name);
  double v = 0;
  if (!raw || !ParseReal(*raw, v)) return fallback;
  if (accept && !accept(v)) return fallback;
  return v;
}

void Settings::SetOverride(std::string_view name, std::optional<std::string> value) {
  std::lock_guard lock(OverrideMutex());
  Overrides()[std::string(name)] = std::move(value);
}

void Settings::ClearOverrides() {
  std::lock_guard lock(OverrideMutex());
  Overrides().clear();
}

void Settings::ResetProcessSettings() {
  generation.fetch_add(1);
}

uint64_t Settings::Generation() {
  return generation.load();
}

}  // namespace Quorvel::Core::Parameters
