// The body of reshaping's vector loops, included once per instruction set by a file that defines
// QUORVEL_VEC_BYTES (32 or 64) and is compiled with that set's flags. Everything here has internal linkage
// and uses no inline function of the library's headers, so code built for a wide instruction set can never
// be picked by the linker for a caller built for the baseline.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

// GCC 12 takes the deliberately undefined vectors inside its gather intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

using Quorvel::Core::Pipeline::MorphFillSpan;
using Quorvel::Core::Pipeline::MorphWarpRow;

constexpr int64_t kLanes = QUORVEL_VEC_BYTES / 8;
typedef double Vec __attribute__((vector_size(QUORVEL_VEC_BYTES)));
typedef double LooseVec __attribute__((vector_size(QUORVEL_VEC_BYTES), aligned(8), may_alias));
// One 32-bit integer per double lane.
typedef int32_t IVec __attribute__((vector_size(QUORVEL_VEC_BYTES / 2)));
typedef int32_t LooseIVec __attribute__((vector_size(QUORVEL_VEC_BYTES / 2), aligned(4), may_alias));

inline Vec Splat(double x) {
  Vec v;
  for (int64_t i = 0; i < kLanes; ++i) v[i] = x;
  return v;
}

inline Vec Floor(Vec v) {
#if QUORVEL_VEC_BYTES == 64
  return reinterpret_cast<Vec>(
      _mm512_roundscale_pd(reinterpret_cast<__m512d>(v), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#else
  return reinterpret_cast<Vec>(_mm256_floor_pd(reinterpret_cast<__m256d>(v)));
#endif
}

// Lane l is base[idx[l]].
inline Vec Gather(const double* base, IVec idx) {
#if QUORVEL_VEC_BYTES == 64
  return reinterpret_cast<Vec>(_mm512_i32gather_pd(reinterpret_cast<__m256i>(idx), base, 8));
#else
  return reinterpret_cast<Vec>(_mm256_i32gather_pd(base, reinterpret_cast<__m128i>(idx), 8));
#endif
}

// Lane l is the four bytes at base + off[l].
inline IVec GatherWords(const uint8_t* base, IVec off) {
#if QUORVEL_VEC_BYTES == 64
  return reinterpret_cast<IVec>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), reinterpret_cast<__m256i>(off), 1));
#else
  return reinterpret_cast<IVec>(
      _mm_i32gather_epi32(reinterpret_cast<const int*>(base), reinterpret_cast<__m128i>(off), 1));
#endif
}

// The three bytes of the pixels at byte offsets off, as bits 0-23 of each lane. The word read starts one
// byte early when it can, so that it never runs past the frame's last byte.
inline IVec PixelWords(const uint8_t* base, IVec off) {
  const IVec early = off > 0;  // -1 where the read starts one byte early
  return GatherWords(base, off + early) >> (early & 8);
}

// Byte c of each lane as a double.
inline Vec Channel(IVec w, int c) {
  return __builtin_convertvector((w >> (8 * c)) & 0xff, Vec);
}

// t00(1 - a)(1 - b) + t10 a(1 - b) + t01(1 - a)b + t11 a b, summed in that order.
inline Vec Mix(Vec t00, Vec t10, Vec t01, Vec t11, Vec a, Vec b) {
  const Vec one = Splat(1.0);
  return t00 * (one - a) * (one - b) + t10 * a * (one - b) + t01 * (one - a) * b + t11 * a * b;
}

inline double Mix(double t00, double t10, double t01, double t11, double a, double b) {
  return t00 * (1 - a) * (1 - b) + t10 * a * (1 - b) + t01 * (1 - a) * b + t11 * a * b;
}

// A tap index clamped into [0, last]; NaN gives 0. Whole numbers stay whole.
inline Vec Tap(Vec i, Vec last) {
  const Vec zero = Splat(0.0);
  const Vec t = i > zero ? i : zero;
  return t > last ? last : t;
}

inline size_t Tap(double i, int32_t n) {
  if (!(i > 0)) return 0;
  if (i > n - 1) return static_cast<size_t>(n - 1);
  return static_cast<size_t>(i);
}

// The taps and fraction of positions along an axis, the taps as 32-bit integers.
struct Axis {
  IVec i0, i1;
  Vec f;
  Axis(Vec pos, Vec last) {
    const Vec fl = Floor(pos);
    i0 = __builtin_convertvector(Tap(fl, last), IVec);
    i1 = __builtin_convertvector(Tap(fl + Splat(1.0), last), IVec);
    f = pos - fl;
  }
};

struct ScalarAxis {
  size_t i0, i1;
  double f;
  ScalarAxis(double pos, int32_t n) {
    const double fl = __builtin_floor(pos);
    i0 = Tap(fl, n);
    i1 = Tap(fl + 1, n);
    f = pos - fl;
  }
};

// 0 for NaN and values up to 0.5, 255 from 255 on, else the nearest whole number, ties to even.
inline Vec Rounded(Vec v) {
  const Vec shift = Splat(4503599627370496.0);
  const Vec r = (v + shift) - shift;
  const Vec low = v > Splat(0.5) ? r : Splat(0.0);
  return v >= Splat(255.0) ? Splat(255.0) : low;
}

inline uint8_t ToByte(double v) {
  if (!(v > 0.5)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>((v + 4503599627370496.0) - 4503599627370496.0);
}

void ScalarPixel(const MorphWarpRow& r, int64_t i, uint8_t* o) {
  const int32_t W = r.width, H = r.height;
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  const size_t c0 = static_cast<size_t>(r.i0[i]), c1 = static_cast<size_t>(r.i1[i]);
  const double a = r.a[i];
  const double dx = Mix(r.r0[c0], r.r0[c1], r.r1[c0], r.r1[c1], a, r.b);
  const double dy = Mix(r.r0[c0 + 1], r.r0[c1 + 1], r.r1[c0 + 1], r.r1[c1 + 1], a, r.b);
  const ScalarAxis sx((r.u[i] - dx) * W - 0.5, W), sy((r.v - dy) * H - 0.5, H);
  const uint8_t* p0 = r.src + sy.i0 * rowBytes;
  const uint8_t* p1 = r.src + sy.i1 * rowBytes;
  const size_t x0 = sx.i0 * 3, x1 = sx.i1 * 3;
  for (size_t ch = 0; ch < 3; ++ch) {
    o[ch] = ToByte(Mix(p0[x0 + ch], p0[x1 + ch], p1[x0 + ch], p1[x1 + ch], sx.f, sy.f));
  }
}

void VectorRow(const MorphWarpRow& r) {
  const int32_t W = r.width, H = r.height;
  const int32_t rowBytes = W * 3;
  const Vec b = Splat(r.b), v = Splat(r.v), w = Splat(W), h = Splat(H), half = Splat(0.5);
  const Vec lastX = Splat(W - 1), lastY = Splat(H - 1);
  int64_t i = 0;
  for (; i + kLanes <= r.count; i += kLanes) {
    const Vec a = *reinterpret_cast<const LooseVec*>(r.a + i);
    const Vec u = *reinterpret_cast<const LooseVec*>(r.u + i);
    const IVec c0 = *reinterpret_cast<const LooseIVec*>(r.i0 + i);
    const IVec c1 = *reinterpret_cast<const LooseIVec*>(r.i1 + i);
    const Vec dx = Mix(Gather(r.r0, c0), Gather(r.r0, c1), Gather(r.r1, c0), Gather(r.r1, c1), a, b);
    const Vec dy =
        Mix(Gather(r.r0 + 1, c0), Gather(r.r0 + 1, c1), Gather(r.r1 + 1, c0), Gather(r.r1 + 1, c1), a, b);
    const Axis sx((u - dx) * w - half, lastX), sy((v - dy) * h - half, lastY);
    const IVec row0 = sy.i0 * rowBytes, row1 = sy.i1 * rowBytes;
    const IVec x0 = sx.i0 * 3, x1 = sx.i1 * 3;
    const IVec t00 = PixelWords(r.src, row0 + x0), t10 = PixelWords(r.src, row0 + x1);
    const IVec t01 = PixelWords(r.src, row1 + x0), t11 = PixelWords(r.src, row1 + x1);
    IVec bytes = {};
    for (int c = 0; c < 3; ++c) {
      const Vec value =
          Rounded(Mix(Channel(t00, c), Channel(t10, c), Channel(t01, c), Channel(t11, c), sx.f, sy.f));
      bytes |= __builtin_convertvector(value, IVec) << (8 * c);
    }
    // Each pixel's fourth byte is overwritten by the next pixel's first; the last lane writes three.
    int32_t lanes[kLanes];
    std::memcpy(lanes, &bytes, sizeof lanes);
    uint8_t* o = r.out + i * 3;
    for (int64_t l = 0; l + 1 < kLanes; ++l) std::memcpy(o + 3 * l, &lanes[l], 4);
    std::memcpy(o + 3 * (kLanes - 1), &lanes[kLanes - 1], 3);
  }
  for (; i < r.count; ++i) ScalarPixel(r, i, r.out + i * 3);
}

void VectorFill(const MorphFillSpan& s) {
  const Vec px0 = Splat(s.px0), ey1 = Splat(s.ey1), ey2 = Splat(s.ey2), c1 = Splat(s.c1), c2 = Splat(s.c2);
  const Vec area = Splat(s.area), one = Splat(1.0), zero = Splat(0.0);
  const Vec dx0 = Splat(s.dx[0]), dx1 = Splat(s.dx[1]), dx2 = Splat(s.dx[2]);
  const Vec dy0 = Splat(s.dy[0]), dy1 = Splat(s.dy[1]), dy2 = Splat(s.dy[2]);
  Vec steps;
  for (int64_t l = 0; l < kLanes; ++l) steps[l] = static_cast<double>(l) + 0.5;
  // The last vector's lanes past kb are worked out too but never stored.
  for (int64_t k = s.ka; k <= s.kb; k += kLanes) {
    // k + l + 0.5 is exact for every column a grid can have.
    const Vec cx = Splat(static_cast<double>(k)) + steps;
    const Vec b1 = ((cx - px0) * ey2 - c1) / area;
    const Vec b2 = (c2 - (cx - px0) * ey1) / area;
    const Vec b0 = one - b1 - b2;
    const auto outside = (b0 < zero) | (b1 < zero) | (b2 < zero);
    const Vec dx = dx0 * b0 + dx1 * b1 + dx2 * b2;
    const Vec dy = dy0 * b0 + dy1 * b1 + dy2 * b2;
    double* cell = s.cells + k * 2;
    const int64_t lanes = s.kb - k + 1 < kLanes ? s.kb - k + 1 : kLanes;
    for (int64_t l = 0; l < lanes; ++l) {
      if (outside[l]) continue;
      cell[2 * l] = dx[l];
      cell[2 * l + 1] = dy[l];
    }
  }
}

// Byte offsets of pixels and their four-byte reads stay below 2^31; a frame of one pixel has no four
// bytes to read.
bool ServesFrame(int64_t frameBytes) {
  return frameBytes >= 4 && frameBytes <= (int64_t{1} << 31) - 4;
}

}  // namespace

#pragma GCC diagnostic pop
