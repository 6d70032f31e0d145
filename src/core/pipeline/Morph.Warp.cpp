#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"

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
    for (size_t i = 0; i < field.size(); ++i) floats[i] = static_cast<float>(field[i]);
    return RgbImage(W, H, compute->MorphWarp(floats, gw, gh, image.Pixels(), W, H));
  }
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
