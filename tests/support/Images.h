#pragma once
// Small synthetic images shared by the tests.
#include <cstdint>
#include <vector>

#include "core/imaging/RgbImage.h"

namespace QuorvelTest {

// Every pixel (r, g, b).
inline Quorvel::Core::Imaging::RgbImage SolidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return Quorvel::Core::Imaging::RgbImage(w, h, std::move(px));
}

}  // namespace QuorvelTest
