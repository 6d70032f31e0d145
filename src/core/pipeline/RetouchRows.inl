// The body of skin smoothing's row pieces, included once per instruction set by a file that defines
// QUORVEL_VEC_BYTES and is compiled with that set's flags; it builds on the blur passes' vectors and tap
// sums. Everything here has internal linkage (see BlurPasses.inl).
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "core/imaging/BlurPasses.inl"
#pragma GCC diagnostic pop

// GCC 12 takes the deliberately undefined vectors inside its gather and conversion intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

using Quorvel::Core::Pipeline::BilinearRow;
using Quorvel::Core::Pipeline::RetouchOutputRow;

// Lane l of the result is unit[px[l]].
inline Vec Units(const uint8_t* px, const double* unit) {
#if QUORVEL_VEC_BYTES == 64 && defined(__AVX512F__)
  return _mm512_i32gather_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px))),
                             unit, 8);
#elif QUORVEL_VEC_BYTES == 32 && defined(__AVX2__)
  int32_t four;
  std::memcpy(&four, px, sizeof four);
  return _mm256_i32gather_pd(unit, _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), 8);
#else
  Vec v;
  for (int64_t l = 0; l < kLanes; ++l) v[l] = unit[px[l]];
  return v;
#endif
}

void HorizontalFromBytes(const uint8_t* row, const double* unit, double* dst, int32_t width, int32_t channels,
                         const double* k, int32_t r, int32_t x0, int32_t x1, double* rowScratch) {
  const int64_t ch = channels;
  const int64_t first = static_cast<int64_t>(x0) - r, last = static_cast<int64_t>(x1) + r;
  // The row as values with its clamped edges spelt out, so that tap j of column x sits j * channels further
  // on; the middle, which needs no clamping, in one run.
  double* p = rowScratch;
  const int64_t inside0 = first < 0 ? 0 : first, inside1 = last > width ? width : last;
  for (int64_t col = first; col < inside0; ++col, p += ch) {
    for (int64_t c = 0; c < ch; ++c) p[c] = unit[row[c]];
  }
  int64_t i = inside0 * ch;
  for (; i + kLanes <= inside1 * ch; i += kLanes, p += kLanes) StoreVec(p, Units(row + i, unit));
  for (; i < inside1 * ch; ++i) *p++ = unit[row[i]];
  for (int64_t col = inside1; col < last; ++col, p += ch) {
    for (int64_t c = 0; c < ch; ++c) p[c] = unit[row[(width - 1) * ch + c]];
  }
  SumStridedTaps(rowScratch, ch, k, 2 * r + 1, dst, static_cast<int64_t>(x1 - x0) * ch);
}

// Lanes that hold values in [0, 255] or NaN, rounded half to even (adding and taking away 2^52 leaves the
// nearest integer, ties to even); NaN gives 0.
inline Vec Rounded(Vec v) {
  const Vec shift = Splat(4503599627370496.0);
  return (v == v) ? (v + shift) - shift : Splat(0.0);
}

// The whole numbers of four vectors in [0, 255] as 4 kLanes bytes.
inline void StoreBytes(Vec a, Vec b, Vec c, Vec d, uint8_t* out) {
#if QUORVEL_VEC_BYTES == 64 && defined(__AVX512F__)
  const __m512i ab =
      _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(a)), _mm512_cvtpd_epi32(b), 1);
  const __m512i cd =
      _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(c)), _mm512_cvtpd_epi32(d), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(ab));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm512_cvtepi32_epi8(cd));
#elif QUORVEL_VEC_BYTES == 32 && defined(__AVX2__)
  const __m128i ab = _mm_packs_epi32(_mm256_cvtpd_epi32(a), _mm256_cvtpd_epi32(b));
  const __m128i cd = _mm_packs_epi32(_mm256_cvtpd_epi32(c), _mm256_cvtpd_epi32(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
#elif QUORVEL_VEC_BYTES == 16 && defined(__SSE2__)
  const __m128i ab = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
  const __m128i cd = _mm_unpacklo_epi64(_mm_cvtpd_epi32(c), _mm_cvtpd_epi32(d));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ab, cd), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
#else
  const Vec all[4] = {a, b, c, d};
  for (int64_t v = 0; v < 4; ++v) {
    for (int64_t l = 0; l < kLanes; ++l) out[v * kLanes + l] = static_cast<uint8_t>(all[v][l]);
  }
#endif
}

inline Vec Clamp01(Vec v) {
  const Vec zero = Splat(0.0), one = Splat(1.0);
  v = v < zero ? zero : v;
  return v > one ? one : v;
}

inline uint8_t OneByte(double f, double fine, double base, double s) {
  const double value = f - s * (fine - base);
  const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
  const double v = 255 * clamped;
  if (!(v > 0.5)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>((v + 4503599627370496.0) - 4503599627370496.0);
}

__attribute__((always_inline)) inline Vec Bilinear(const BilinearRow& r, Vec b, Vec nb, int64_t i) {
  return ((LoadVec(r.p0 + i) * nb + LoadVec(r.q0 + i) * nb) + LoadVec(r.p1 + i) * b) + LoadVec(r.q1 + i) * b;
}

inline double Bilinear(const BilinearRow& r, double b, double nb, int64_t i) {
  return ((r.p0[i] * nb + r.q0[i] * nb) + r.p1[i] * b) + r.q1[i] * b;
}

// The constants of one output row, splat once.
struct RowConstants {
  Vec v255, strength, mb, mnb, bb, bnb;
  explicit RowConstants(const RetouchOutputRow& row)
      : v255(Splat(255.0)),
        strength(Splat(row.strength)),
        mb(Splat(row.mask.b)),
        mnb(Splat(1 - row.mask.b)),
        bb(Splat(row.base.b)),
        bnb(Splat(1 - row.base.b)) {}
};

// Elements i .. i + kLanes - 1 of the row as whole numbers, from their fine blur.
__attribute__((always_inline)) inline Vec Value(const RetouchOutputRow& row, const RowConstants& c, int64_t i,
                                                Vec fine) {
  const Vec s = Bilinear(row.mask, c.mb, c.mnb, i) * c.strength;
  const Vec base = row.baseRow ? LoadVec(row.baseRow + i) : Bilinear(row.base, c.bb, c.bnb, i);
  return Rounded(c.v255 * Clamp01(Units(row.px + i, row.unit) - s * (fine - base)));
}

// Two output rows side by side: the first-pass rows they share are read once from memory for both, their
// second reading coming from the nearest cache.
void OutputRowPair(const RetouchOutputRow& r0, const RetouchOutputRow& r1) {
  const RowConstants c0(r0), c1(r1);
  const double* const* t0 = r0.taps;
  const double* const* t1 = r1.taps;
  const double* k = r0.k;
  int64_t i = 0;
  for (; i + 4 * kLanes <= r0.count; i += 4 * kLanes) {
    Vec a0 = Splat(0.0), a1 = Splat(0.0), a2 = Splat(0.0), a3 = Splat(0.0);
    Vec b0 = Splat(0.0), b1 = Splat(0.0), b2 = Splat(0.0), b3 = Splat(0.0);
    for (int32_t j = 0; j < r0.n; ++j) {
      const Vec kj = Splat(k[j]);
      const double* t = t0[j] + i;
      const double* u = t1[j] + i;
      a0 = kj * LoadVec(t) + a0;
      a1 = kj * LoadVec(t + kLanes) + a1;
      a2 = kj * LoadVec(t + 2 * kLanes) + a2;
      a3 = kj * LoadVec(t + 3 * kLanes) + a3;
      b0 = kj * LoadVec(u) + b0;
      b1 = kj * LoadVec(u + kLanes) + b1;
      b2 = kj * LoadVec(u + 2 * kLanes) + b2;
      b3 = kj * LoadVec(u + 3 * kLanes) + b3;
    }
    StoreBytes(Value(r0, c0, i, a0), Value(r0, c0, i + kLanes, a1), Value(r0, c0, i + 2 * kLanes, a2),
               Value(r0, c0, i + 3 * kLanes, a3), r0.out + i);
    StoreBytes(Value(r1, c1, i, b0), Value(r1, c1, i + kLanes, b1), Value(r1, c1, i + 2 * kLanes, b2),
               Value(r1, c1, i + 3 * kLanes, b3), r1.out + i);
  }
  for (const RetouchOutputRow* row : {&r0, &r1}) {
    for (int64_t e = i; e < row->count; ++e) {
      double fine = 0.0;
      for (int32_t j = 0; j < row->n; ++j) fine = k[j] * row->taps[j][e] + fine;
      const double s = Bilinear(row->mask, row->mask.b, 1 - row->mask.b, e) * row->strength;
      const double base =
          row->baseRow ? row->baseRow[e] : Bilinear(row->base, row->base.b, 1 - row->base.b, e);
      row->out[e] = OneByte(row->unit[row->px[e]], fine, base, s);
    }
  }
}

void OutputRow(const RetouchOutputRow& row) {
  const RowConstants consts(row);
  const double* const* taps = row.taps;
  const double* k = row.k;
  int64_t i = 0;
  for (; i + 4 * kLanes <= row.count; i += 4 * kLanes) {
    Vec a0 = Splat(0.0), a1 = Splat(0.0), a2 = Splat(0.0), a3 = Splat(0.0);
    for (int32_t j = 0; j < row.n; ++j) {
      const Vec kj = Splat(k[j]);
      const double* t = taps[j] + i;
      a0 = kj * LoadVec(t) + a0;
      a1 = kj * LoadVec(t + kLanes) + a1;
      a2 = kj * LoadVec(t + 2 * kLanes) + a2;
      a3 = kj * LoadVec(t + 3 * kLanes) + a3;
    }
    StoreBytes(Value(row, consts, i, a0), Value(row, consts, i + kLanes, a1),
               Value(row, consts, i + 2 * kLanes, a2), Value(row, consts, i + 3 * kLanes, a3), row.out + i);
  }
  for (; i < row.count; ++i) {
    double fine = 0.0;
    for (int32_t j = 0; j < row.n; ++j) fine = k[j] * taps[j][i] + fine;
    const double s = Bilinear(row.mask, row.mask.b, 1 - row.mask.b, i) * row.strength;
    const double base = row.baseRow ? row.baseRow[i] : Bilinear(row.base, row.base.b, 1 - row.base.b, i);
    row.out[i] = OneByte(row.unit[row.px[i]], fine, base, s);
  }
}

}  // namespace

#pragma GCC diagnostic pop
