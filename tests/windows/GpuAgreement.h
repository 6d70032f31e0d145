#pragma once
// Images and byte comparisons for the GPU agreement tests.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/imaging/RgbImage.h"

namespace QuorvelTest {

// How far two byte arrays of equal length are apart.
struct ByteDiff {
  int maxLevels = 0;             // the largest difference of one byte
  double fractionDiffering = 0;  // of pixels with any byte differing
};

inline ByteDiff Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  ByteDiff d;
  if (a.size() != b.size() || a.size() % 3 != 0) return {256, 1.0};
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); i += 3) {
    bool any = false;
    for (size_t c = 0; c < 3; ++c) {
      const int diff = std::abs(int(a[i + c]) - int(b[i + c]));
      if (diff > d.maxLevels) d.maxLevels = diff;
      any = any || diff != 0;
    }
    differing += any ? 1 : 0;
  }
  d.fractionDiffering = a.empty() ? 0.0 : double(differing) / double(a.size() / 3);
  return d;
}

// Blocks of 3x3 pixels with unrelated colours over the full 0..255 range: hard edges everywhere.
inline Quorvel::Core::Imaging::RgbImage BlockImage(int w, int h, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint32_t v =
            seed * 2654435761u ^ uint32_t(x / 3) * 40503u ^ uint32_t(y / 3) * 97103u ^ uint32_t(c) * 7919u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        px[(size_t(y) * w + x) * 3 + c] = uint8_t(v & 0xff);
      }
    }
  }
  return {w, h, std::move(px)};
}

// A skin-like surface: a soft gradient crossed by thin dark lines (valleys to fill) and a dark corner
// below the fill's floor.
inline Quorvel::Core::Imaging::RgbImage WrinkledImage(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int base = 120 + (x * 60) / (w > 1 ? w - 1 : 1) - (y * 30) / (h > 1 ? h - 1 : 1);
      if (y % 9 == 4 || (x + 2 * y) % 17 == 0) base -= 35;  // thin valleys
      if (x < w / 6 && y > (h * 3) / 4) base = 25;          // dark corner
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(base + 30 > 255 ? 255 : base + 30);
      p[1] = uint8_t(base);
      p[2] = uint8_t(base > 20 ? base - 20 : 0);
    }
  }
  return {w, h, std::move(px)};
}

}  // namespace QuorvelTest
