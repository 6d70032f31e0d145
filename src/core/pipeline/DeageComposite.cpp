#include "core/pipeline/DeageComposite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/imaging/PixelPool.h"
#include "core/imaging/Warp.h"
#include "core/parallel/WorkerPool.h"
#include "core/parameters/Settings.h"
#include "core/pipeline/CompositeMath.h"

namespace Quorvel::Core::Pipeline {

using namespace CompositeMath;
using Imaging::RgbImage;

namespace {

// Process-wide face-mask cache. The lock guards the map only; masks are computed outside it.
struct FaceMaskCache {
  std::mutex lock;
  std::map<int32_t, MaskArray> masks;
};

FaceMaskCache& Masks() {
  static FaceMaskCache cache;
  return cache;
}

MaskArray BuildFaceMask(int32_t dim) {
  const double s = Parameters::Settings::Real("QUORVEL_DEAGE_MASK", 1.0, [](double v) { return v > 0; });
  const double cx = 0.5 * dim;
  const double cy = 0.46 * dim;
  const double r0 = 0.3 * dim * s;
  const double r1 = 0.48 * dim * s;
  auto mask = std::make_shared<std::vector<float>>(static_cast<size_t>(dim) * static_cast<size_t>(dim));
  for (int32_t y = 0; y < dim; ++y) {
    for (int32_t x = 0; x < dim; ++x) {
      const double dx = x - cx;
      const double dy = y - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      (*mask)[static_cast<size_t>(y) * dim + x] = static_cast<float>(Clamp((r1 - d) / (r1 - r0), 0.0, 1.0));
    }
  }
  return mask;
}

// The four taps of one bilinear sample and its fractions.
struct Taps {
  int32_t x0, y0, x1, y1;
  double fx, fy;
};

// Clamps x into [0, n-1]; NaN goes to 0, so nothing undefined reaches floor().
double ClampCoord(double x, int32_t n) {
  if (!(x > 0)) return 0;
  const double hi = n - 1;
  return x > hi ? hi : x;
}

// Taps of a sample clamped into a w x h image (w, h >= 1).
Taps ClampedTaps(int32_t w, int32_t h, double x, double y) {
  x = ClampCoord(x, w);
  y = ClampCoord(y, h);
  const auto x0 = static_cast<int32_t>(std::floor(x));
  const auto y0 = static_cast<int32_t>(std::floor(y));
  return {x0, y0, std::min(x0 + 1, w - 1), std::min(y0 + 1, h - 1), x - x0, y - y0};
}

// The fixed sum of every sampler here: p00 (1-fx)(1-fy) + p10 fx (1-fy) + p01 (1-fx) fy + p11 fx fy.
template <class P>
double Bilinear(const Taps& t, P&& p) {
  return p(t.x0, t.y0) * (1 - t.fx) * (1 - t.fy) + p(t.x1, t.y0) * t.fx * (1 - t.fy) +
         p(t.x0, t.y1) * (1 - t.fx) * t.fy + p(t.x1, t.y1) * t.fx * t.fy;
}

// Bilinear sample of the canonical mask in which taps outside the square count as 0.
double MaskSample(const float* mask, int32_t dim, double x, double y) {
  // Beyond one pixel outside the square (and for NaN) every tap is outside.
  if (!(x > -1 && x < dim && y > -1 && y < dim)) return 0;
  const auto x0 = static_cast<int32_t>(std::floor(x));
  const auto y0 = static_cast<int32_t>(std::floor(y));
  const Taps t{x0, y0, x0 + 1, y0 + 1, x - x0, y - y0};
  return Bilinear(t, [&](int32_t px, int32_t py) {
    if (px < 0 || py < 0 || px >= dim || py >= dim) return 0.0;
    return static_cast<double>(mask[static_cast<size_t>(py) * dim + px]);
  });
}

// Channel c of an interleaved three-channel plane of width w at the taps.
template <class T>
double ChannelAt(const T* plane, int32_t w, const Taps& t, int32_t c) {
  return Bilinear(t, [&](int32_t px, int32_t py) {
    return static_cast<double>(plane[(static_cast<size_t>(py) * w + px) * 3 + c]);
  });
}

}  // namespace

MaskArray DeageComposite::FaceMask(int32_t dim) {
  if (dim < 0) throw ArgumentOutOfRangeError("dim must not be negative");
  auto& cache = Masks();
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.masks.find(dim);
    if (it != cache.masks.end()) return it->second;
  }
  MaskArray mask = BuildFaceMask(dim);
  {
    std::lock_guard guard(cache.lock);
    // A mask another thread stored meanwhile is replaced; whoever still holds it keeps it alive.
    cache.masks[dim] = mask;
  }
  return mask;
}

std::vector<double> DeageComposite::Bias(const RgbImage& deaged, const RgbImage& aligned, int32_t dim) {
  if (dim < 0) throw ArgumentOutOfRangeError("dim must not be negative");
  const size_t need = static_cast<size_t>(dim) * static_cast<size_t>(dim) * 3;
  Require(deaged.Bytes().size(), need, "deaged");
  Require(aligned.Bytes().size(), need, "aligned");
  const auto d = deaged.Bytes();
  const auto a = aligned.Bytes();
  const int32_t lo = dim / 4;
  const int32_t hi = (3 * static_cast<int64_t>(dim)) / 4;
  int64_t sum[3] = {0, 0, 0};
  int64_t count = 0;
  for (int32_t y = lo; y < hi; ++y) {
    for (int32_t x = lo; x < hi; ++x) {
      const size_t i = (static_cast<size_t>(y) * dim + x) * 3;
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<int32_t>(d[i + c]) - static_cast<int32_t>(a[i + c]);
      ++count;
    }
  }
  // Only a canonical square of side 1 has an empty centre; it has no measurable bias.
  if (count == 0) return {0.0, 0.0, 0.0};
  return {static_cast<double>(sum[0]) / count, static_cast<double>(sum[1]) / count,
          static_cast<double>(sum[2]) / count};
}

RgbImage DeageComposite::Apply(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                               std::span<const float> mask, std::span<const double> bias, double t,
                               IComputeBackend* compute) {
  const int32_t w = src.Width();
  const int32_t h = src.Height();
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  Require(deaged.Bytes().size(), n * 3, "deaged");
  Require(aligned.Bytes().size(), n * 3, "aligned");
  Require(mask.size(), n, "mask");
  Require(bias.size(), 3, "bias");
  if (compute) {
    return RgbImage(w, h,
                    compute->DeageComposite(src.Pixels(), deaged.Pixels(), aligned.Pixels(), mask, w, h,
                                            bias[0], bias[1], bias[2], t));
  }
  const auto s = src.Bytes();
  const auto d = deaged.Bytes();
  const auto a = aligned.Bytes();
  std::vector<uint8_t> out(n * 3);
  // With a finite bias a zero weight adds a zero to the source byte, which then comes back unchanged: most
  // of a frame lies outside the face and takes that short way.
  const bool finiteBias = std::isfinite(bias[0]) && std::isfinite(bias[1]) && std::isfinite(bias[2]);
  // Pixels are independent; rows run in parallel.
  Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (size_t i = first; i < first + static_cast<size_t>(w); ++i) {
      const double mt = static_cast<double>(mask[i]) * t;
      if (mt == 0 && finiteBias) {
        for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = s[i * 3 + c];
        continue;
      }
      for (size_t c = 0; c < 3; ++c) {
        const size_t k = i * 3 + c;
        const int32_t diff = static_cast<int32_t>(d[k]) - static_cast<int32_t>(a[k]);
        out[k] = ToByte(s[k] + (diff - bias[c]) * mt);
      }
    }
  });
  return RgbImage(w, h, std::move(out));
}

RgbImage DeageComposite::ApplyWarped(const RgbImage& src, const RgbImage& face, const RgbImage& alignedFace,
                                     std::span<const float> mask, std::span<const double> bias, double t,
                                     const Affine2D& frameToCanonical, Imaging::PixelRect rect) {
  const int32_t w = src.Width();
  const int32_t h = src.Height();
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  Require(mask.size(), n, "mask");
  Require(bias.size(), 3, "bias");
  rect = rect.Grown(0, w, h);
  const auto s = src.Bytes();
  // Every byte is written below, each row's copy by the thread that finishes the row, so the array need not
  // be cleared first.
  const auto outArray = Imaging::PixelPool::Take(n * 3);
  std::vector<uint8_t>& out = *outArray;
  const bool finiteBias = std::isfinite(bias[0]) && std::isfinite(bias[1]) && std::isfinite(bias[2]);
  // With a finite strength and bias a zero mask value adds nothing; rows whose mask outside rect is all
  // zero are then left as copies without looking at their pixels one by one.
  const bool zeroKeeps = finiteBias && std::isfinite(t);
  const auto composite = [&](size_t i, const uint8_t* d, const uint8_t* a) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t k = i * 3 + c;
      const int32_t diff = static_cast<int32_t>(d[c]) - static_cast<int32_t>(a[c]);
      out[k] = ToByte(s[k] + (diff - bias[c]) * (static_cast<double>(mask[i]) * t));
    }
  };
  // Whether any value of mask[from, to) is not +0 or -0 (NaN included).
  const auto anyNonZero = [&](size_t from, size_t to) {
    uint32_t bits = 0;
    for (size_t i = from; i < to; ++i) {
      uint32_t v;
      std::memcpy(&v, &mask[i], sizeof v);
      bits |= v & 0x7fffffffu;
    }
    return bits != 0;
  };
  const uint8_t zeros[3] = {0, 0, 0};
  Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w);
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(first * 3),
              s.begin() + static_cast<std::ptrdiff_t>((first + static_cast<size_t>(w)) * 3),
              out.begin() + static_cast<std::ptrdiff_t>(first * 3));
    const bool rowInside = y >= rect.y0 && y < rect.y1;
    const auto outside = [&](int32_t x0, int32_t x1) {
      if (zeroKeeps && !anyNonZero(first + static_cast<size_t>(x0), first + static_cast<size_t>(x1))) return;
      for (int32_t x = x0; x < x1; ++x) {
        const size_t i = first + static_cast<size_t>(x);
        if (!(static_cast<double>(mask[i]) * t == 0 && finiteBias)) composite(i, zeros, zeros);
      }
    };
    if (!rowInside) return outside(0, w);
    outside(0, rect.x0);
    for (int32_t x = rect.x0; x < rect.x1; ++x) {
      const size_t i = first + static_cast<size_t>(x);
      // Both faces are sampled at every pixel of rect, as the frame images would be, so a broken
      // transform fails the same way.
      uint8_t d[3], a[3];
      const auto [sx, sy] = frameToCanonical.Apply(x, y);
      Imaging::Warp::Sample(face, sx, sy, std::span<uint8_t>(d), 0);
      Imaging::Warp::Sample(alignedFace, sx, sy, std::span<uint8_t>(a), 0);
      if (static_cast<double>(mask[i]) * t == 0 && finiteBias) continue;
      composite(i, d, a);
    }
    outside(rect.x1, w);
  });
  return RgbImage(w, h, outArray);
}

std::vector<double> DeageComposite::Gauss1D(double sigma) {
  // Also keeps NaN and absurd radii away from the integer conversion.
  if (!(sigma > 0) || !(3 * sigma <= 1e8)) {
    throw ArgumentOutOfRangeError("sigma must be above 0 and at most 3.3e7");
  }
  const int32_t r = std::max(1, static_cast<int32_t>(std::ceil(3 * sigma)));
  std::vector<double> w(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int32_t j = -r; j <= r; ++j) {
    const double v = std::exp(-(static_cast<double>(j) * j) / ((sigma + sigma) * sigma));
    w[static_cast<size_t>(j + r)] = v;
    sum += v;
  }
  for (double& v : w) v /= sum;
  return w;
}

std::vector<float> DeageComposite::Blur(std::span<const uint8_t> pixels, int32_t w, int32_t h, double sigma) {
  if (w < 0 || h < 0) throw ArgumentOutOfRangeError("width and height must not be negative");
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  Require(pixels.size(), n, "pixels");
  const std::vector<double> k = Gauss1D(sigma);
  const auto r = static_cast<int32_t>(k.size() / 2);
  // Past this radius the row copies of the vector passes outgrow the work; the plain loops run instead.
  if (n == 0 || r > (1 << 16)) return BlurReference(pixels, w, h, sigma);

  // The same sums through the vector passes, rows in parallel: the bytes as doubles, the first pass stored
  // as float (and read back widened, as the plain loops read their float plane), then the second.
  const Imaging::BlurPasses& passes = Imaging::GaussianBlur::ChosenPasses();
  const std::unique_ptr<double[]> in(new double[n]), mid(new double[n]), out(new double[n]);
  const int64_t rowCost = static_cast<int64_t>(w) * 3 * (2 * r + 1);
  Parallel::ForEachRow(0, h, rowCost, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (size_t i = first; i < first + static_cast<size_t>(w) * 3; ++i) in[i] = pixels[i];
    std::vector<double> row((static_cast<size_t>(w) + 2 * static_cast<size_t>(r)) * 3);
    passes.horizontal(in.get(), mid.get(), w, 3, k.data(), r, y, y + 1, 0, w, row.data());
  });
  Parallel::ForEachRow(0, h, w, [&](int32_t y) {
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (size_t i = first; i < first + static_cast<size_t>(w) * 3; ++i) mid[i] = static_cast<float>(mid[i]);
  });
  std::vector<float> result(n);
  Parallel::ForEachRow(0, h, rowCost, [&](int32_t y) {
    passes.vertical(mid.get(), out.get(), w, h, 3, k.data(), r, y, y + 1, 0, w);
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (size_t i = first; i < first + static_cast<size_t>(w) * 3; ++i)
      result[i] = static_cast<float>(out[i]);
  });
  return result;
}

std::vector<float> DeageComposite::BlurReference(std::span<const uint8_t> pixels, int32_t w, int32_t h,
                                                 double sigma) {
  if (w < 0 || h < 0) throw ArgumentOutOfRangeError("width and height must not be negative");
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  Require(pixels.size(), n, "pixels");
  const std::vector<double> k = Gauss1D(sigma);
  const int32_t r = static_cast<int32_t>(k.size() / 2);
  std::vector<float> tmp(n);
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        double acc = 0;
        for (int32_t j = -r; j <= r; ++j) {
          const int32_t xx = std::clamp(x + j, 0, w - 1);
          acc = pixels[(row + xx) * 3 + c] * k[static_cast<size_t>(j + r)] + acc;
        }
        tmp[(row + x) * 3 + c] = static_cast<float>(acc);
      }
    }
  }
  std::vector<float> out(n);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        double acc = 0;
        for (int32_t j = -r; j <= r; ++j) {
          const int32_t yy = std::clamp(y + j, 0, h - 1);
          acc = static_cast<double>(tmp[(static_cast<size_t>(yy) * w + x) * 3 + c]) *
                    k[static_cast<size_t>(j + r)] +
                acc;
        }
        out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<float>(acc);
      }
    }
  }
  return out;
}

RgbImage DeageComposite::ApplyCapped(const RgbImage& src, const RgbImage& deaged, const RgbImage& aligned,
                                     int32_t dim, std::span<const float> mask, std::span<const double> bias,
                                     double t, const Affine2D& transform, int32_t capH) {
  if (capH < 1) throw ArgumentOutOfRangeError("capH must be at least 1");
  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  const int32_t W = src.Width();
  const int32_t H = src.Height();
  const size_t canon = static_cast<size_t>(dim) * static_cast<size_t>(dim);
  Require(deaged.Bytes().size(), canon * 3, "deaged");
  Require(aligned.Bytes().size(), canon * 3, "aligned");
  Require(mask.size(), canon, "mask");
  Require(bias.size(), 3, "bias");
  if (W == 0 || H == 0) return RgbImage(W, H, std::vector<uint8_t>());

  // Grid width: W * capH / H rounded half to even, at least 1 (it never exceeds W * capH).
  const auto cw =
      std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(static_cast<double>(W) * capH / H)));
  const double ex = static_cast<double>(cw) / W;
  const double ey = static_cast<double>(capH) / H;
  const Affine2D grid{transform.a0 / ex, transform.a1 / ex, transform.a2 / ey,
                      transform.a3 / ey, transform.a4,      transform.a5};
  const uint8_t* d = deaged.Bytes().data();
  const uint8_t* a = aligned.Bytes().data();
  std::vector<float> delta(static_cast<size_t>(cw) * static_cast<size_t>(capH) * 3);
  // Grid rows, and below frame rows, are independent; they run in parallel.
  Parallel::ForEachRow(0, capH, cw, [&](int32_t i) {
    for (int64_t j = 0; j < cw; ++j) {
      const auto [u, v] = grid.Apply(static_cast<double>(j), i);
      const double m = MaskSample(mask.data(), dim, u, v) * t;
      const Taps taps = ClampedTaps(dim, dim, u, v);
      const size_t base = (static_cast<size_t>(i) * cw + j) * 3;
      for (int32_t k = 0; k < 3; ++k) {
        delta[base + k] =
            static_cast<float>((ChannelAt(d, dim, taps, k) - ChannelAt(a, dim, taps, k) - bias[k]) * m);
      }
    }
  });

  // Taps along each axis depend on that axis only.
  const auto gw = static_cast<int32_t>(cw);
  std::vector<Taps> columns(static_cast<size_t>(W));
  for (int32_t x = 0; x < W; ++x)
    columns[static_cast<size_t>(x)] = ClampedTaps(gw, 1, (x + 0.5) * ex - 0.5, 0);
  const uint8_t* s = src.Bytes().data();
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 3);
  Parallel::ForEachRow(0, H, W, [&](int32_t y) {
    const Taps row = ClampedTaps(1, capH, 0, (y + 0.5) * ey - 0.5);
    for (int32_t x = 0; x < W; ++x) {
      Taps taps = columns[static_cast<size_t>(x)];
      taps.y0 = row.y0;
      taps.y1 = row.y1;
      taps.fy = row.fy;
      const size_t base = (static_cast<size_t>(y) * W + x) * 3;
      for (int32_t k = 0; k < 3; ++k)
        out[base + k] = ToByte(s[base + k] + ChannelAt(delta.data(), gw, taps, k));
    }
  });
  return RgbImage(W, H, std::move(out));
}

double DeageComposite::SampleChannel(std::span<const uint8_t> pixels, int32_t dim, double x, double y,
                                     int32_t channel) {
  if (dim < 1 || channel < 0 || channel > 2) throw ArgumentOutOfRangeError("dim or channel out of range");
  Require(pixels.size(), static_cast<size_t>(dim) * static_cast<size_t>(dim) * 3, "pixels");
  return ChannelAt(pixels.data(), dim, ClampedTaps(dim, dim, x, y), channel);
}

double DeageComposite::SampleMask(std::span<const float> mask, int32_t dim, double x, double y) {
  if (dim < 1) throw ArgumentOutOfRangeError("dim must be at least 1");
  Require(mask.size(), static_cast<size_t>(dim) * static_cast<size_t>(dim), "mask");
  return MaskSample(mask.data(), dim, x, y);
}

double DeageComposite::SampleDelta(std::span<const float> grid, int32_t w, int32_t h, double x, double y,
                                   int32_t channel) {
  if (w < 1 || h < 1 || channel < 0 || channel > 2)
    throw ArgumentOutOfRangeError("size or channel out of range");
  Require(grid.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3, "grid");
  return ChannelAt(grid.data(), w, ClampedTaps(w, h, x, y), channel);
}

}  // namespace Quorvel::Core::Pipeline
