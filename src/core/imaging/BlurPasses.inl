// The body of the blur passes, included once per instruction set by a file that defines
// QUORVEL_VEC_BYTES (the width of one vector register) and is compiled with that set's flags. Everything
// here has internal linkage and uses no library templates, so code built for a wide instruction set can
// never be picked by the linker for a caller built for the baseline.
#include <cstddef>
#include <cstdint>

namespace {

typedef double Vec __attribute__((vector_size(QUORVEL_VEC_BYTES), aligned(8)));
constexpr int kLanes = QUORVEL_VEC_BYTES / 8;
// Independent accumulators per step: enough to keep the adder busy while one tap's product is formed.
constexpr int kUnroll = 4;
constexpr int64_t kBlock = kLanes * kUnroll;

inline Vec LoadVec(const double* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreVec(double* p, Vec v) {
  __builtin_memcpy(p, &v, sizeof v);
}

inline Vec Splat(double x) {
  Vec v;
  for (int i = 0; i < kLanes; ++i) v[i] = x;
  return v;
}

inline int64_t ClampIndex(int64_t v, int64_t hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

// dst[i] = sum over j of k[j] * taps[j][i] for i in [0, count), each sum in tap order from 0.
void SumTaps(const double* const* taps, const double* k, int32_t n, double* dst, int64_t count) {
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    Vec acc[kUnroll];
    for (int u = 0; u < kUnroll; ++u) acc[u] = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) {
      const Vec kj = Splat(k[j]);
      const double* t = taps[j] + i;
      for (int u = 0; u < kUnroll; ++u) acc[u] = kj * LoadVec(t + u * kLanes) + acc[u];
    }
    for (int u = 0; u < kUnroll; ++u) StoreVec(dst + i + u * kLanes, acc[u]);
  }
  for (; i + kLanes <= count; i += kLanes) {
    Vec acc = Splat(0.0);
    for (int32_t j = 0; j < n; ++j) acc = Splat(k[j]) * LoadVec(taps[j] + i) + acc;
    StoreVec(dst + i, acc);
  }
  for (; i < count; ++i) {
    double acc = 0.0;
    for (int32_t j = 0; j < n; ++j) acc = k[j] * taps[j][i] + acc;
    dst[i] = acc;
  }
}

// The same with taps[j] = src + j * stride.
void SumStridedTaps(const double* src, int64_t stride, const double* k, int32_t n, double* dst,
                    int64_t count) {
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    Vec acc[kUnroll];
    for (int u = 0; u < kUnroll; ++u) acc[u] = Splat(0.0);
    const double* t = src + i;
    for (int32_t j = 0; j < n; ++j, t += stride) {
      const Vec kj = Splat(k[j]);
      for (int u = 0; u < kUnroll; ++u) acc[u] = kj * LoadVec(t + u * kLanes) + acc[u];
    }
    for (int u = 0; u < kUnroll; ++u) StoreVec(dst + i + u * kLanes, acc[u]);
  }
  for (; i + kLanes <= count; i += kLanes) {
    Vec acc = Splat(0.0);
    const double* t = src + i;
    for (int32_t j = 0; j < n; ++j, t += stride) acc = Splat(k[j]) * LoadVec(t) + acc;
    StoreVec(dst + i, acc);
  }
  for (; i < count; ++i) {
    double acc = 0.0;
    const double* t = src + i;
    for (int32_t j = 0; j < n; ++j, t += stride) acc = k[j] * *t + acc;
    dst[i] = acc;
  }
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
                  const double* k, int32_t r, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                  const double** tapScratch) {
  const int64_t ch = channels;
  const int64_t rowLen = static_cast<int64_t>(width) * ch;
  const int64_t first = static_cast<int64_t>(x0) * ch;
  const int64_t span = static_cast<int64_t>(x1 - x0) * ch;
  const int32_t n = 2 * r + 1;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t j = 0; j < n; ++j) {
      tapScratch[j] = in + ClampIndex(static_cast<int64_t>(y) + j - r, height - 1) * rowLen + first;
    }
    SumTaps(tapScratch, k, n, out + y * rowLen + first, span);
  }
}

}  // namespace
