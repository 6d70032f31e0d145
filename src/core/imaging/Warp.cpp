#include "core/imaging/Warp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/Exceptions.h"
#include "core/imaging/ByteRounding.h"
#include "core/parallel/WorkerPool.h"

namespace Quorvel::Core::Imaging {

namespace {

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

uint8_t ToByte(double v) {
  return RoundToByte(v);
}

// The unchecked sample; the caller has made sure the image is not empty and (x, y) is finite.
void SampleInto(const uint8_t* p, int32_t width, int32_t height, double x, double y, uint8_t* out) {
  if (x < 0) x = 0;
  if (x > width - 1) x = width - 1;
  if (y < 0) y = 0;
  if (y > height - 1) y = height - 1;
  // x and y are clamped to 0 or above, where truncation is floor.
  const auto x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
  const double fx0 = x0, fy0 = y0;
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const double fx = x - fx0, fy = y - fy0;
  const size_t w = static_cast<size_t>(width);
  const uint8_t* p00 = p + (static_cast<size_t>(y0) * w + static_cast<size_t>(x0)) * 3;
  const uint8_t* p10 = p + (static_cast<size_t>(y0) * w + static_cast<size_t>(x1)) * 3;
  const uint8_t* p01 = p + (static_cast<size_t>(y1) * w + static_cast<size_t>(x0)) * 3;
  const uint8_t* p11 = p + (static_cast<size_t>(y1) * w + static_cast<size_t>(x1)) * 3;
  for (int c = 0; c < 3; ++c) {
    const double v =
        p00[c] * (1 - fx) * (1 - fy) + p10[c] * fx * (1 - fy) + p01[c] * (1 - fx) * fy + p11[c] * fx * fy;
    out[c] = ToByte(v);
  }
}

void CheckSampleable(const RgbImage& image) {
  if (image.Width() <= 0 || image.Height() <= 0) {
    throw ArgumentError("cannot sample an empty image (" + std::to_string(image.Width()) + "x" +
                        std::to_string(image.Height()) + ")");
  }
}

// A broken transform (for example from two coincident iris centres) gives NaN coordinates; they must
// fail the call rather than reach a pixel index.
void CheckFinite(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw ArgumentError("sample point must be finite, got (" + Num(x) + ", " + Num(y) + ")");
  }
}

void CheckSize(int32_t w, int32_t h) {
  if (w < 0 || h < 0) {
    throw ArgumentError("output size must not be negative, got " + std::to_string(w) + "x" +
                        std::to_string(h));
  }
}

// Fills a w x h image from the source point each output pixel maps to.
template <class Map>
RgbImage Resample(const RgbImage& src, int32_t w, int32_t h, Map map) {
  CheckSize(w, h);
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  if (!out.empty()) {
    CheckSampleable(src);
    const uint8_t* p = src.Pixels()->data();
    // Output pixels are independent; rows run in parallel.
    Parallel::ForEachRow(0, h, w, [&](int32_t y) {
      for (int32_t x = 0; x < w; ++x) {
        const auto [sx, sy] = map(x, y);
        CheckFinite(sx, sy);
        SampleInto(p, src.Width(), src.Height(), sx, sy,
                   &out[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3]);
      }
    });
  }
  return RgbImage(w, h, std::move(out));
}

}  // namespace

void Warp::Sample(const RgbImage& image, double x, double y, std::span<uint8_t> dest, int32_t start) {
  CheckSampleable(image);
  CheckFinite(x, y);
  if (start < 0 || static_cast<size_t>(start) + 3 > dest.size()) {
    throw ArgumentError("start index " + std::to_string(start) + " leaves no room for three bytes in " +
                        std::to_string(dest.size()));
  }
  SampleInto(image.Pixels()->data(), image.Width(), image.Height(), x, y, dest.data() + start);
}

RgbImage Warp::GpuWarp(const RgbImage& image, int32_t outW, int32_t outH, double a, double b, double c,
                       double d, double tx, double ty, Backends::IComputeBackend& compute) {
  // An empty output samples nothing; the backend decides what it makes of it.
  const bool samples = outW != 0 && outH != 0;
  for (double v : {a, b, c, d, tx, ty}) {
    if (samples && !std::isfinite(v)) {
      throw ArgumentError("warp coefficients must be finite, got " + Num(a) + ", " + Num(b) + ", " + Num(c) +
                          ", " + Num(d) + ", " + Num(tx) + ", " + Num(ty));
    }
  }
  return RgbImage(
      outW, outH,
      compute.AffineWarp(image.Pixels(), image.Width(), image.Height(), outW, outH, a, b, c, d, tx, ty));
}

RgbImage Warp::ToCanonical(const RgbImage& frame, const Maths::Affine2D& frameToCanonical, int32_t size,
                           Backends::IComputeBackend* compute) {
  const Maths::Affine2D inv = frameToCanonical.Inverted();
  if (compute) return GpuWarp(frame, size, size, inv.a0, inv.a2, inv.a1, inv.a3, inv.a4, inv.a5, *compute);
  return Resample(frame, size, size, [&](int32_t x, int32_t y) { return inv.Apply(x, y); });
}

RgbImage Warp::ToFrame(const RgbImage& canonical, const Maths::Affine2D& frameToCanonical, int32_t width,
                       int32_t height, Backends::IComputeBackend* compute) {
  const Maths::Affine2D& t = frameToCanonical;
  if (compute) return GpuWarp(canonical, width, height, t.a0, t.a2, t.a1, t.a3, t.a4, t.a5, *compute);
  return Resample(canonical, width, height, [&](int32_t x, int32_t y) { return t.Apply(x, y); });
}

RgbImage Warp::ToFrameWithin(const RgbImage& canonical, const Maths::Affine2D& frameToCanonical,
                             int32_t width, int32_t height, PixelRect rect) {
  CheckSize(width, height);
  std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  rect = rect.Grown(0, width, height);
  if (!rect.Empty()) {
    CheckSampleable(canonical);
    const uint8_t* p = canonical.Pixels()->data();
    const Maths::Affine2D& t = frameToCanonical;
    Parallel::ForEachRow(rect.y0, rect.y1, rect.Width(), [&](int32_t y) {
      for (int32_t x = rect.x0; x < rect.x1; ++x) {
        const auto [sx, sy] = t.Apply(x, y);
        CheckFinite(sx, sy);
        SampleInto(p, canonical.Width(), canonical.Height(), sx, sy,
                   &out[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]);
      }
    });
  }
  return RgbImage(width, height, std::move(out));
}

PixelRect Warp::FrameBoundsOf(const Maths::Affine2D& A, double u0, double v0, double u1, double v1,
                              int32_t width, int32_t height) {
  const PixelRect whole = PixelRect::Frame(width, height);
  // Beyond these bounds (huge coefficients, an almost flat or badly conditioned transform) the rounding of
  // the inverse below and of the sampler's forward map is no longer covered by the margin.
  for (double v : {A.a0, A.a1, A.a2, A.a3, A.a4, A.a5, u0, v0, u1, v1}) {
    if (!(std::abs(v) <= 1e6)) return whole;
  }
  const double det = A.a0 * A.a3 - A.a2 * A.a1;
  const double norm = std::abs(A.a0) + std::abs(A.a1) + std::abs(A.a2) + std::abs(A.a3);
  if (!(std::abs(det) >= 1e-9) || !(norm * norm <= 1e6 * std::abs(det))) return whole;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool first = true;
  for (const double u : {u0, u1}) {
    for (const double v : {v0, v1}) {
      const double x = (A.a3 * (u - A.a4) - A.a2 * (v - A.a5)) / det;
      const double y = (A.a0 * (v - A.a5) - A.a1 * (u - A.a4)) / det;
      minX = first ? x : std::min(minX, x);
      maxX = first ? x : std::max(maxX, x);
      minY = first ? y : std::min(minY, y);
      maxY = first ? y : std::max(maxY, y);
      first = false;
    }
  }
  // The preimage of the box is a parallelogram with these corners; two pixels of margin cover the rounding
  // of the inverse and of the forward map that the sampler uses.
  constexpr double kMargin = 2;
  const auto lo = [](double v, int32_t n) {
    return static_cast<int32_t>(std::clamp(std::floor(v - kMargin), 0.0, double(n)));
  };
  const auto hi = [](double v, int32_t n) {
    return static_cast<int32_t>(std::clamp(std::ceil(v + kMargin) + 1, 0.0, double(n)));
  };
  return {lo(minX, width), lo(minY, height), hi(maxX, width), hi(maxY, height)};
}

namespace {

// Each byte's value as a double: a table read in place of a conversion per tap.
constexpr auto kByteValue = [] {
  std::array<double, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = b;
  return t;
}();

// The taps of one axis of a crop: output index k samples the source at ((k + 0.5) / size) * extent +
// origin - 0.5, clamped into [0, n - 1] as Warp::Sample clamps it, with its two taps and fraction.
struct CropAxis {
  std::vector<double> pos;     // the unclamped sample position
  std::vector<size_t> lo, hi;  // tap indices
  std::vector<double> f, g;    // f = the fraction, g = 1 - f
  size_t firstBad;             // first index whose position is not finite, or size when all are

  CropAxis(int32_t size, double extent, double origin, int32_t n)
      : pos(static_cast<size_t>(size)),
        lo(pos.size()),
        hi(pos.size()),
        f(pos.size()),
        g(pos.size()),
        firstBad(pos.size()) {
    for (size_t k = 0; k < pos.size(); ++k) {
      double p = ((static_cast<double>(k) + 0.5) / size) * extent + origin - 0.5;
      pos[k] = p;
      if (!std::isfinite(p)) {
        firstBad = std::min(firstBad, k);
        continue;
      }
      if (p < 0) p = 0;
      if (p > n - 1) p = n - 1;
      const auto t0 = static_cast<int32_t>(p);
      lo[k] = static_cast<size_t>(t0);
      hi[k] = static_cast<size_t>(std::min(t0 + 1, n - 1));
      f[k] = p - static_cast<double>(t0);
      g[k] = 1 - f[k];
    }
  }
};

}  // namespace

RgbImage Warp::CropResize(const RgbImage& image, double x0, double y0, double x1, double y1, int32_t size,
                          Backends::IComputeBackend* compute) {
  const double bw = x1 - x0, bh = y1 - y0;
  if (compute) {
    return GpuWarp(image, size, size, bw / size, 0, 0, bh / size, (0.5 * bw) / size + (x0 - 0.5),
                   (0.5 * bh) / size + (y0 - 0.5), *compute);
  }
  CheckSize(size, size);
  if (size == 0) return RgbImage(0, 0, std::vector<uint8_t>());
  CheckSampleable(image);
  const CropAxis xs(size, bw, x0, image.Width()), ys(size, bh, y0, image.Height());
  // The first pixel in row order whose point is not finite fails the call, as in the one-point loop.
  if (xs.firstBad < xs.pos.size()) {
    const size_t i = ys.firstBad == 0 ? 0 : xs.firstBad;
    CheckFinite(xs.pos[i], ys.pos[0]);
  }
  if (ys.firstBad < ys.pos.size()) CheckFinite(xs.pos[0], ys.pos[ys.firstBad]);

  const size_t n = static_cast<size_t>(size);
  std::vector<uint8_t> out(n * n * 3);
  const uint8_t* p = image.Pixels()->data();
  const size_t stride = static_cast<size_t>(image.Width()) * 3;
  // Output pixels are independent; rows run in parallel.
  Parallel::ForEachRow(0, size, size * 4, [&](int32_t j) {
    const uint8_t* top = p + ys.lo[static_cast<size_t>(j)] * stride;
    const uint8_t* bottom = p + ys.hi[static_cast<size_t>(j)] * stride;
    const double fy = ys.f[static_cast<size_t>(j)], gy = ys.g[static_cast<size_t>(j)];
    uint8_t* o = &out[static_cast<size_t>(j) * n * 3];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p00 = top + xs.lo[i] * 3;
      const uint8_t* p10 = top + xs.hi[i] * 3;
      const uint8_t* p01 = bottom + xs.lo[i] * 3;
      const uint8_t* p11 = bottom + xs.hi[i] * 3;
      const double fx = xs.f[i], gx = xs.g[i];
      for (int c = 0; c < 3; ++c) {
        // Warp::Sample's sum, term by term: p00 (1-fx)(1-fy) + p10 fx (1-fy) + p01 (1-fx) fy + p11 fx fy.
        const double v = kByteValue[p00[c]] * gx * gy + kByteValue[p10[c]] * fx * gy +
                         kByteValue[p01[c]] * gx * fy + kByteValue[p11[c]] * fx * fy;
        o[i * 3 + static_cast<size_t>(c)] = ToByte(v);
      }
    }
  });
  return RgbImage(size, size, std::move(out));
}

RgbImage Warp::CropResizeReference(const RgbImage& image, double x0, double y0, double x1, double y1,
                                   int32_t size) {
  const double bw = x1 - x0, bh = y1 - y0;
  return Resample(image, size, size, [&](int32_t i, int32_t j) {
    const double sx = ((i + 0.5) / size) * bw + x0 - 0.5;
    const double sy = ((j + 0.5) / size) * bh + y0 - 0.5;
    return std::pair{sx, sy};
  });
}

}  // namespace Quorvel::Core::Imaging
