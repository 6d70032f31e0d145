#pragma once
// Random frames and masks for the tests that hold the confined, parallel processor passes to their plain
// whole-frame forms: masks in the middle, touching each frame edge, all zero, covering the whole frame,
// and with a stray NaN.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/imaging/RgbImage.h"
#include "core/pipeline/ScratchPlanes.h"

namespace QuorvelTest {

using Quorvel::Core::Imaging::RgbImage;
using Quorvel::Core::Pipeline::ScratchPlanes;

inline uint32_t Next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Floats of every magnitude and sign (2^-6 to 2^8), so that a tap taken from the wrong place or in another
// order shows.
inline std::vector<float> AnyMagnitudes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-6, 8);
  std::vector<float> v(n);
  for (float& x : v) x = std::ldexp(mantissa(rng), exponent(rng));
  return v;
}

inline RgbImage Noise(int w, int h, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (auto& v : px) v = uint8_t(Next(seed));
  return RgbImage(w, h, std::move(px));
}

struct MaskCase {
  const char* name;
  double cx, cy, radius;  // a soft random blob, in fractions of the frame; radius <= 0: no blob
  bool everywhere;        // non-zero on every pixel
  bool strayNaN;          // one NaN well away from the blob
};

// The blob's radius is a fraction of the frame's width.
inline const MaskCase kMasks[] = {
    {"middle", 0.5, 0.5, 0.15, false, false},     {"left edge", 0.0, 0.4, 0.2, false, false},
    {"right edge", 1.0, 0.6, 0.2, false, false},  {"top edge", 0.3, 0.0, 0.2, false, false},
    {"bottom edge", 0.7, 1.0, 0.2, false, false}, {"all zero", 0, 0, 0, false, false},
    {"whole frame", 0, 0, 0, true, false},        {"stray NaN", 0.2, 0.3, 0.1, false, true},
};

inline std::vector<float> Mask(const MaskCase& m, int w, int h, uint32_t seed) {
  std::vector<float> mask(size_t(w) * h, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = Next(seed) / 16777216.0;
      float& v = mask[size_t(y) * w + x];
      if (m.everywhere) {
        v = float(0.05 + 0.95 * u);
      } else if (m.radius > 0) {
        const double d = std::hypot(x - m.cx * (w - 1), y - m.cy * (h - 1)) / (m.radius * w);
        if (d < 1) v = float(std::round((1 - d) * u * 255) / 255);
      }
    }
  }
  if (m.strayNaN) mask[size_t(h - 3) * w + (w - 4)] = std::numeric_limits<float>::quiet_NaN();
  return mask;
}

inline bool SameBytes(const RgbImage& a, const RgbImage& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.Bytes().data(), b.Bytes().data(), a.Bytes().size()) == 0;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Planes left full of NaN by an earlier, larger use: a pass that reads what it has not written shows.
inline ScratchPlanes PoisonedPlanes() {
  ScratchPlanes planes;
  for (size_t slot = 0; slot < 8; ++slot) {
    for (double& v : planes.Doubles(slot, 200 * 200 * 3)) v = std::numeric_limits<double>::quiet_NaN();
  }
  return planes;
}

}  // namespace QuorvelTest
