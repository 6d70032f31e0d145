#pragma once
#include <cstdint>

namespace Quorvel::Core::Imaging {

// A real value as a byte: rounded half to even, then clamped to 0..255; NaN gives 0 and never reaches an
// integer conversion. Equal to clamping nearbyint(v) in the default rounding mode, without its library
// call in the per-pixel loops: between 0 and 255, adding and taking away 2^52 leaves exactly the nearest
// integer, ties to even, because doubles of that size have no fraction bits.
inline uint8_t RoundToByte(double v) {
  if (!(v > 0.5)) return 0;  // 0.5 itself rounds to the even 0; NaN and negatives clamp to 0
  if (v >= 255) return 255;
  constexpr double kShift = 4503599627370496.0;  // 2^52
  return static_cast<uint8_t>((v + kShift) - kShift);
}

}  // namespace Quorvel::Core::Imaging
