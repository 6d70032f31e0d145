/*
 * Formats a double as its shortest round-trip digits. to_chars in scientific form supplies the
 * digits and the decimal exponent, and the rest of the function lays them out either with an E±NN
 * exponent or as positional decimal padded with zeros.
 */
#include "core/maths/DoubleValue.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace Quorvel::Core::Maths {

std::string ShortestText(double v, std::string_view separator) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci looks like [-]d[.ddd]e[+-]xx
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const size_t ePos = sci.find('e');
  std::string digits = sci.substr(0, ePos);
  const int exponent = std::atoi(sci.c_str() + ePos + 1);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int n = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // Example: 1e20 gives digits "1" and exponent 20, which is at least 15 and at least n = 1, so
  // "1E+20". Likewise 1.5e-6 gives "1.5E-06".
  if (exponent <= -5 || (exponent >= 15 && exponent >= n)) {
    out += digits.substr(0, 1);
    if (n > 1) {
      out += separator;
      out += digits.substr(1);
    }
    const int absExp = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "E-" : "E+";
    if (absExp < 10) out += "0";
    out += std::to_string(absExp);
  } else if (exponent < 0) {
    out += "0";
    out += separator;
    // Example: 0.00123 has digits "123" and exponent -3, so two zeros follow the separator:
    // "0.00123".
    out += std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (exponent + 1 >= n) {
    // Example: 1200 has digits "12" and exponent 3, so two trailing zeros are added.
    out += digits + std::string(static_cast<size_t>(exponent + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent + 1));
    out += separator;
    out += digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

}  // namespace Quorvel::Core::Maths
