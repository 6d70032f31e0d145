// The body of the blur passes, included once per instruction set by a file that defines
// QUORVEL_VEC_BYTES (the width of one vector register) and is compiled with that set's flags. Everything
// here has internal linkage and instantiates no library templates, so code built for a wide instruction set
// can never be picked by the linker for a caller built for the baseline.
#include <cstddef>
#include <cstdint>

namespace {

typedef double Vec __attribute__((vector_size(QUORVEL_VEC_BYTES)));
// The same vector read from or written to any double, aligned or not.
typedef double LooseVec __attribute__((vector_size(QUORVEL_VEC_BYTES), aligned(8), may_alias));
constexpr int64_t kLanes = QUORVEL_VEC_BYTES / 8;

inline Vec LoadVec(const double* p) {
  return *reinterpret_cast<const LooseVec*>(p);
}

inline void StoreVec(double* p, Vec v) {
  *reinterpret_cast<LooseVec*>(p) = v;
}

// Every lane x, bit for bit (-0 included).
inline Vec Splat(double x) {
  Vec v;
  for (int64_t i = 0; i < kLanes; ++i) v[i] = x;
  return v;
}

inline int64_t ClampIndex(int64_t v, int64_t hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

// dst[i] = sum over j of k[j] * tap(j)[i] for i in [0, count), each sum in tap order from 0. Four vectors
// of elements at a time keep the adder busy; every lane is one element's own sum.
template <class Tap>
void SumTapsWith(Tap tap, const double* k, int32_t n, double* dst, int64_t count) {
  int64_t i = 0;
  for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
    Vec a0 = Splat(0.0), a1 = Splat(0.0), a2 = Splat(0.0), a3 = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) {
      const Vec kj = Splat(k[j]);
      const double* t = tap(j) + i;
      a0 = kj * LoadVec(t) + a0;
      a1 = kj * LoadVec(t + kLanes) + a1;
      a2 = kj * LoadVec(t + 2 * kLanes) + a2;
      a3 = kj * LoadVec(t + 3 * kLanes) + a3;
    }
    StoreVec(dst + i, a0);
    StoreVec(dst + i + kLanes, a1);
    StoreVec(dst + i + 2 * kLanes, a2);
    StoreVec(dst + i + 3 * kLanes, a3);
  }
  for (; i + kLanes <= count; i += kLanes) {
    Vec acc = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) acc = Splat(k[j]) * LoadVec(tap(j) + i) + acc;
    StoreVec(dst + i, acc);
  }
  for (; i < count; ++i) {
    double acc = 0.0;
    for (int32_t j = 0; j < n; ++j) acc = k[j] * tap(j)[i] + acc;
    dst[i] = acc;
  }
}

void SumStridedTaps(const double* src, int64_t stride, const double* k, int32_t n, double* dst,
                    int64_t count) {
  SumTapsWith([src, stride](int32_t j) { return src + j * stride; }, k, n, dst, count);
}

void HorizontalPass(const double* in, double* out, int32_t width, int32_t channels, const double* k,
                    int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1, double* rowScratch) {
  const int64_t ch = channels;
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  const int64_t span = static_cast<int64_t>(x1 - x0) * ch;
  const int64_t padded = (static_cast<int64_t>(x1 - x0) + 2 * static_cast<int64_t>(r)) * ch;
  for (int32_t y = y0; y < y1; ++y) {
    const double* row = in + y * rowLen;
    // The row with its clamped edges spelt out, so that tap j of column x sits j * channels further on.
    for (int64_t p = 0, col = static_cast<int64_t>(x0) - r; p < padded; p += ch, ++col) {
      const double* s = row + ClampIndex(col, width - 1) * ch;
      for (int64_t c = 0; c < ch; ++c) rowScratch[p + c] = s[c];
    }
    SumStridedTaps(rowScratch, ch, k, 2 * r + 1, out + y * rowLen + static_cast<int64_t>(x0) * ch, span);
  }
}

void VerticalPass(const double* in, double* out, int32_t width, int32_t height, int32_t channels,
                  const double* k, int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  const int64_t ch = channels;
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  const int64_t first = static_cast<int64_t>(x0) * ch;
  const int64_t span = static_cast<int64_t>(x1 - x0) * ch;
  const int32_t n = 2 * r + 1;
  // Narrow strips of columns, each taken down all the rows: the rows a strip reads stay in the cache from
  // one output row to the next instead of whole frame rows streaming past for every row.
  constexpr int64_t kStrip = 64;
  for (int64_t s = 0; s < span; s += kStrip) {
    const int64_t count = span - s < kStrip ? span - s : kStrip;
    const double* base = in + first + s;
    for (int32_t y = y0; y < y1; ++y) {
      double* dst = out + y * rowLen + first + s;
      const int64_t top = static_cast<int64_t>(y) - r;
      if (top >= 0 && top + 2 * r <= height - 1) {
        SumStridedTaps(base + top * rowLen, rowLen, k, n, dst, count);
      } else {
        SumTapsWith([base, top, height,
                     rowLen](int32_t j) { return base + ClampIndex(top + j, height - 1) * rowLen; },
                    k, n, dst, count);
      }
    }
  }
}

}  // namespace
