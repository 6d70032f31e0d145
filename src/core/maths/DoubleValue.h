#pragma once
// Value semantics for doubles in records: NaN equals NaN, +0 equals -0, and the hash agrees.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace Quorvel::Core::Maths {

inline bool RecordEquals(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

inline int32_t RecordHash(double v) {
  if (v == 0) v = 0.0;
  if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}

// Shortest text that reads back to the same double, exponent written as E+NN when the decimal exponent
// is -5 or less, or 15 or more and not below the number of significant digits; separator stands between
// the whole and the fractional digits.
std::string ShortestText(double v, std::string_view separator = ".");

}  // namespace Quorvel::Core::Maths
