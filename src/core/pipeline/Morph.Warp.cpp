#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using Imaging::RgbImage;

namespace {

void CheckGrid(int32_t w, int32_t h, const char* what) {
  if (w < 1 || h < 1) {
    throw ArgumentError(std::string(what) + " must be at least 1x1 to sample, got " + std::to_string(w) +
                        "x" + std::to_string(h));
  }
}

// The four taps around (fx, fy) on a w x h grid and the fractions towards the second ones.
struct Taps {
  size_t i00, i10, i01, i11;  // element indices (row * w + column)
  double a, b;
};

Taps TapsAt(double fx, double fy, int32_t w, int32_t h) {
  const BilinearTaps::Axis x(fx, w), y(fy, h);
  const size_t r0 = y.i0 * static_cast<size_t>(w), r1 = y.i1 * static_cast<size_t>(w);
  return {r0 + x.i0, r0 + x.i1, r1 + x.i0, r1 + x.i1, x.f, y.f};
}

template <class T>
double Blend(const Taps& t, const T* p, size_t stride, size_t channel) {
  return BilinearTaps::Mix(p[t.i00 * stride + channel], p[t.i10 * stride + channel],
                           p[t.i01 * stride + channel], p[t.i11 * stride + channel], t.a, t.b);
}

// The samplers without their checks, for the warp's loop once it has checked its inputs.
std::array<double, 2> FieldAt(const double* field, int32_t gw, int32_t gh, double u, double v) {
  const Taps t = TapsAt(u * gw - 0.5, v * gh - 0.5, gw, gh);
  return {Blend(t, field, 2, 0), Blend(t, field, 2, 1)};
}

std::array<double, 3> RgbAt(const uint8_t* p, int32_t w, int32_t h, double x, double y) {
  const Taps t = TapsAt(x, y, w, h);
  return {Blend(t, p, 3, 0), Blend(t, p, 3, 1), Blend(t, p, 3, 2)};
}

}  // namespace

std::array<double, 2> Morph::SampleField(std::span<const double> field, int32_t gw, int32_t gh, double u,
                                         double v) {
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  return FieldAt(field.data(), gw, gh, u, v);
}

std::array<double, 3> Morph::SampleRgb(const RgbImage& image, double x, double y) {
  CheckGrid(image.Width(), image.Height(), "image");
  return RgbAt(image.Pixels()->data(), image.Width(), image.Height(), x, y);
}

double Morph::SampleMask(std::span<const float> mask, int32_t n, double u, double v) {
  CheckGrid(n, n, "mask");
  CompositeMath::Require(mask.size(), static_cast<size_t>(n) * static_cast<size_t>(n), "mask");
  return Blend(TapsAt(u * n - 0.5, v * n - 0.5, n, n), mask.data(), 1, 0);
}

RgbImage Morph::Warp(const RgbImage& image, std::span<const double> field, int32_t gw, int32_t gh,
                     Backends::IComputeBackend* compute) {
  const int32_t W = image.Width(), H = image.Height();
  if (compute) {
    std::vector<float> floats(field.size());
    Parallel::ParallelFor(static_cast<int64_t>(field.size()), int64_t{1} << 16, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i)
        floats[static_cast<size_t>(i)] = static_cast<float>(field[static_cast<size_t>(i)]);
    });
    return RgbImage(W, H, compute->MorphWarp(floats, gw, gh, image.Pixels(), W, H));
  }
  if (image.Bytes().empty()) return RgbImage(W, H, std::vector<uint8_t>());
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  // Outside this window every field tap is 0: the pixel samples its own centre and the bilinear weights,
  // off 0 and 1 by rounding only, give back its own byte.
  return WarpWindow(image, field, gw, gh, SampledReach(NonZeroCells(field, gw, gh, 2), gw, gh, W, H));
}

RgbImage Morph::WarpWindow(const RgbImage& image, std::span<const double> field, int32_t gw, int32_t gh,
                           Imaging::PixelRect window) {
  const int32_t W = image.Width(), H = image.Height();
  // A copy of the input, not a cleared array: the pixels outside the window keep these bytes.
  std::vector<uint8_t> out(image.Bytes().begin(), image.Bytes().end());
  window = Imaging::PixelRect{std::max(window.x0, 0), std::max(window.y0, 0), std::min(window.x1, W),
                              std::min(window.y1, H)};
  if (out.empty() || window.Empty()) return RgbImage(W, H, std::move(out));
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  const uint8_t* src = image.Pixels()->data();
  const double* f = field.data();
  // The field's column taps depend on x alone, its row taps on y alone: worked out once, as the sampler
  // works them out.
  struct Column {
    double u;
    size_t i0, i1;  // field element indices of the two tap columns
    double a;
  };
  std::vector<Column> columns(static_cast<size_t>(window.Width()));
  for (int32_t x = window.x0; x < window.x1; ++x) {
    const double u = (x + 0.5) / W;
    const BilinearTaps::Axis ax(u * gw - 0.5, gw);
    columns[static_cast<size_t>(x - window.x0)] = {u, ax.i0 * 2, ax.i1 * 2, ax.f};
  }
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  const auto fieldRow = static_cast<size_t>(gw) * 2;
  Parallel::ForEachRow(window.y0, window.y1, int64_t{window.Width()} * 8, [&](int32_t y) {
    uint8_t* o = out.data() + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(window.x0) * 3;
    const double v = (y + 0.5) / H;
    const BilinearTaps::Axis ay(v * gh - 0.5, gh);
    const double* r0 = f + ay.i0 * fieldRow;
    const double* r1 = f + ay.i1 * fieldRow;
    const double b = ay.f;
    for (const Column& c : columns) {
      const double dx = BilinearTaps::Mix(r0[c.i0], r0[c.i1], r1[c.i0], r1[c.i1], c.a, b);
      const double dy = BilinearTaps::Mix(r0[c.i0 + 1], r0[c.i1 + 1], r1[c.i0 + 1], r1[c.i1 + 1], c.a, b);
      const BilinearTaps::Axis sx((c.u - dx) * W - 0.5, W), sy((v - dy) * H - 0.5, H);
      const uint8_t* p0 = src + sy.i0 * rowBytes;
      const uint8_t* p1 = src + sy.i1 * rowBytes;
      const size_t x0 = sx.i0 * 3, x1 = sx.i1 * 3;
      for (size_t ch = 0; ch < 3; ++ch) {
        *o++ = CompositeMath::ToByte(
            BilinearTaps::Mix(p0[x0 + ch], p0[x1 + ch], p1[x0 + ch], p1[x1 + ch], sx.f, sy.f));
      }
    }
  });
  return RgbImage(W, H, std::move(out));
}

RgbImage Morph::WarpReference(const RgbImage& image, std::span<const double> field, int32_t gw, int32_t gh) {
  const int32_t W = image.Width(), H = image.Height();
  std::vector<uint8_t> out(static_cast<size_t>(W) * static_cast<size_t>(H) * 3);
  if (out.empty()) return RgbImage(W, H, std::move(out));
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  const uint8_t* src = image.Pixels()->data();
  size_t at = 0;
  for (int32_t y = 0; y < H; ++y) {
    const double v = (y + 0.5) / H;
    for (int32_t x = 0; x < W; ++x) {
      const double u = (x + 0.5) / W;
      const auto [dx, dy] = FieldAt(field.data(), gw, gh, u, v);
      const auto rgb = RgbAt(src, W, H, (u - dx) * W - 0.5, (v - dy) * H - 0.5);
      for (double c : rgb) out[at++] = CompositeMath::ToByte(c);
    }
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
