// The body of skin smoothing's row pieces, included once per instruction set by a file that defines
// QUORVEL_VEC_BYTES and is compiled with that set's flags; it builds on the blur passes' vectors and tap
// sums. Everything here has internal linkage (see BlurPasses.inl).
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "core/imaging/BlurPasses.inl"
#pragma GCC diagnostic pop

namespace {

typedef int64_t IntVec __attribute__((vector_size(QUORVEL_VEC_BYTES)));
typedef uint8_t ByteVec __attribute__((vector_size(kLanes)));

void HorizontalFromBytes(const uint8_t* px, const double* unit, double* out, int32_t width, int32_t channels,
                         const double* k, int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                         double* rowScratch) {
  const int64_t ch = channels;
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  const int64_t span = static_cast<int64_t>(x1 - x0) * ch;
  const int64_t first = static_cast<int64_t>(x0) - r, last = static_cast<int64_t>(x1) + r;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* row = px + y * rowLen;
    // The row as values with its clamped edges spelt out; the middle, which needs no clamping, in one run.
    double* p = rowScratch;
    const int64_t inside0 = first < 0 ? 0 : first, inside1 = last > width ? width : last;
    for (int64_t col = first; col < inside0; ++col, p += ch) {
      for (int64_t c = 0; c < ch; ++c) p[c] = unit[row[c]];
    }
    for (int64_t i = inside0 * ch; i < inside1 * ch; ++i) *p++ = unit[row[i]];
    for (int64_t col = inside1; col < last; ++col, p += ch) {
      for (int64_t c = 0; c < ch; ++c) p[c] = unit[row[(width - 1) * ch + c]];
    }
    SumStridedTaps(rowScratch, ch, k, 2 * r + 1, out + y * rowLen + static_cast<int64_t>(x0) * ch, span);
  }
}

void GridRow(const double* pa, const double* qa, const double* pb, const double* qb, double b, double* dst,
             int64_t count) {
  const double nb = 1 - b;
  const Vec vb = Splat(b), vnb = Splat(nb);
  int64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    StoreVec(dst + i,
             ((LoadVec(pa + i) * vnb + LoadVec(qa + i) * vnb) + LoadVec(pb + i) * vb) + LoadVec(qb + i) * vb);
  }
  for (; i < count; ++i) dst[i] = ((pa[i] * nb + qa[i] * nb) + pb[i] * b) + qb[i] * b;
}

// The bytes of lanes that already hold values in [0, 255] or NaN: adding 2^52 leaves the value rounded half
// to even in the low bits of the double, so the low byte is the result; NaN gives 0.
inline void StoreBytes(Vec v, uint8_t* out) {
  const Vec shifted = v + Splat(4503599627370496.0);
  const IntVec bits = (IntVec)shifted & (v == v);
  const ByteVec bytes = __builtin_convertvector(bits, ByteVec);
  std::memcpy(out, &bytes, sizeof bytes);
}

inline Vec Clamp01(Vec v) {
  const Vec zero = Splat(0.0), one = Splat(1.0);
  v = v < zero ? zero : v;
  return v > one ? one : v;
}

inline Vec Unit(const uint8_t* px, const double* unit) {
  Vec v;
  for (int64_t l = 0; l < kLanes; ++l) v[l] = unit[px[l]];
  return v;
}

inline uint8_t OneByte(double f, double fine, double base, double s) {
  const double value = f - s * (fine - base);
  const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
  const double v = 255 * clamped;
  if (!(v > 0.5)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>((v + 4503599627370496.0) - 4503599627370496.0);
}

void OutputRow(const double* const* taps, const double* k, int32_t n, const double* base, const double* s,
               const uint8_t* px, const double* unit, uint8_t* out, int64_t count) {
  const Vec v255 = Splat(255.0);
  const auto finish = [&](int64_t i, Vec fine) {
    const Vec value = Unit(px + i, unit) - LoadVec(s + i) * (fine - LoadVec(base + i));
    StoreBytes(v255 * Clamp01(value), out + i);
  };
  int64_t i = 0;
  for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
    Vec a0 = Splat(0.0), a1 = Splat(0.0), a2 = Splat(0.0), a3 = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) {
      const Vec kj = Splat(k[j]);
      const double* t = taps[j] + i;
      a0 = kj * LoadVec(t) + a0;
      a1 = kj * LoadVec(t + kLanes) + a1;
      a2 = kj * LoadVec(t + 2 * kLanes) + a2;
      a3 = kj * LoadVec(t + 3 * kLanes) + a3;
    }
    finish(i, a0);
    finish(i + kLanes, a1);
    finish(i + 2 * kLanes, a2);
    finish(i + 3 * kLanes, a3);
  }
  for (; i + kLanes <= count; i += kLanes) {
    Vec acc = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) acc = Splat(k[j]) * LoadVec(taps[j] + i) + acc;
    finish(i, acc);
  }
  for (; i < count; ++i) {
    double acc = 0.0;
    for (int32_t j = 0; j < n; ++j) acc = k[j] * taps[j][i] + acc;
    out[i] = OneByte(unit[px[i]], acc, base[i], s[i]);
  }
}

}  // namespace
