/*
 * Chooses the camera and measures names in UTF-16 units. A lenient UTF-8 walker gives each
 * character's byte length and unit count, and both the length and the truncation are built on it.
 * The choice skips virtual names and tries, in turn, the exact preferred name, a partial match,
 * "Integrated" and then the first real camera.
 */
#include "engine/capture/CameraChoice.h"

namespace Quorvel::Engine {
namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for stray bytes, which then count as one unit).
size_t SequenceLength(unsigned char lead) {
  // F0 to F4 lead four bytes, E0 to EF three and C2 to DF two; continuation bytes, C0, C1 and F5
  // to FF count as one-byte characters.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Walks `utf8` character by character, giving each character's byte length and UTF-16 units.
template <class F>
void ForEachCharacter(std::string_view utf8, F&& f) {
  size_t i = 0;
  while (i < utf8.size()) {
    size_t n = SequenceLength(static_cast<unsigned char>(utf8[i]));
    // A sequence cut off by the end of the text shrinks to its lead byte alone.
    if (i + n > utf8.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      // A byte that is not a continuation (10xxxxxx) ends the sequence, and the lead counts alone.
      if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    // A four-byte character needs a surrogate pair, two units; every other character needs one.
    // "é" is 2 bytes and 1 unit, a four-byte emoji 4 bytes and 2 units. A false return from f
    // stops the walk.
    if (!f(n, n == 4 ? size_t{2} : size_t{1})) return;
    i += n;
  }
}

bool ContainsAscii(std::string_view lowered, std::string_view needle) {
  return lowered.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_virtual_camera_name(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ContainsAscii(lowered, "glimmerox") || ContainsAscii(lowered, "pavlotrine") ||
         ContainsAscii(lowered, "obs") || ContainsAscii(lowered, "virtual");
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  ForEachCharacter(utf8, [&](size_t, size_t u) {
    units += u;
    return true;
  });
  return units;
}

std::string TruncateUtf16(std::string_view utf8, size_t maxUnits) {
  size_t bytes = 0, units = 0;
  ForEachCharacter(utf8, [&](size_t n, size_t u) {
    // Stops before a character that would overflow: with maxUnits 3, "ab" followed by a four-byte
    // character would need 4 units, so the result is "ab".
    if (units + u > maxUnits) return false;
    units += u;
    bytes += n;
    return true;
  });
  return std::string(utf8.substr(0, bytes));
}

std::optional<std::string> PreferredCameraName(const std::optional<std::string>& value) {
  // The value must fit a buffer of 255 UTF-16 units with its terminator.
  if (!value || value->empty() || Utf16Length(*value) >= 255) return std::nullopt;
  return value;
}

std::optional<size_t> ChooseCamera(const std::vector<std::string>& names,
                                   const std::optional<std::string>& preferred) {
  // The first index whose name is not virtual and passes `matches`.
  auto first = [&](auto&& matches) -> std::optional<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!is_virtual_camera_name(names[i]) && matches(names[i])) return i;
    }
    return std::nullopt;
  };
  if (preferred && !preferred->empty()) {
    if (auto i = first([&](const std::string& n) { return n == *preferred; })) return i;
    if (auto i = first([&](const std::string& n) { return n.find(*preferred) != std::string::npos; }))
      return i;
  }
  if (auto i = first([](const std::string& n) { return n.find("Integrated") != std::string::npos; }))
    return i;
  // Any remaining real camera, taken in list order.
  return first([](const std::string&) { return true; });
}

}  // namespace Quorvel::Engine
