#include "Quorvel.CApi/Utf8.h"

#include <cstdint>
#include <cstring>

namespace Quorvel::CApi {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Length of the sequence a lead byte announces (0 when it cannot start one) and the allowed range of
// the second byte, which rules out overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  int length;
  uint8_t secondMin, secondMax;
};

Lead Classify(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string Utf8(const char* text) {
  if (!text) return {};
  return Utf8(std::string_view(text, std::strlen(text)));
}

std::string Utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    const Lead lead = Classify(b);
    if (lead.length == 1) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take as many bytes as form a valid prefix; a break replaces that prefix with one U+FFFD.
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < lead.length; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<uint8_t>(bytes[j]);
      const bool ok = k == 1 ? (c >= lead.secondMin && c <= lead.secondMax) : IsContinuation(c);
      if (!ok) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, static_cast<size_t>(lead.length)));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

}  // namespace Quorvel::CApi
