/*
 * Samples displacement fields, masks and RGB images bilinearly at cell centres, and warps an image
 * backwards: each output pixel at (u, v) reads a displacement (dx, dy) from the gw x gh field and
 * takes the source colour at (u - dx, v - dy). Warp either passes the field as floats to a compute
 * backend, or limits the work to the pixels that non-zero cells can reach and hands each row of
 * that window to a MorphRows kernel. WarpReference computes every pixel with the local samplers.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/PixelPool.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/Morph.h"
#include "core/pipeline/MorphRows.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using Imaging::RgbImage;

namespace {

// Throws ArgumentError for a grid without a single cell, naming the grid by what.
void CheckGrid(int32_t w, int32_t h, const char* what) {
  if (w < 1 || h < 1) {
    throw ArgumentError(std::string(what) + " must be at least 1x1 to sample, got " + std::to_string(w) +
                        "x" + std::to_string(h));
  }
}

// The four taps around (fx, fy) on a w x h grid and the fractions towards the second ones.
struct Taps {
  // Cell indices, column then row in each name; Blend multiplies them by the elements per cell.
  size_t i00, i10, i01, i11;  // element indices (row * w + column)
  // a weights towards the second column, b towards the second row.
  double a, b;
};

// fx and fy are in grid units with cell k's centre at k: for u = 0.5 over 4 columns, u * 4 - 0.5 =
// 1.5 lies halfway between the centres of columns 1 and 2.
Taps TapsAt(double fx, double fy, int32_t w, int32_t h) {
  const BilinearTaps::Axis x(fx, w), y(fy, h);
  const size_t r0 = y.i0 * static_cast<size_t>(w), r1 = y.i1 * static_cast<size_t>(w);
  return {r0 + x.i0, r0 + x.i1, r1 + x.i0, r1 + x.i1, x.f, y.f};
}

// stride is the elements per cell (2 for the field, 3 for RGB, 1 for a mask) and channel picks one
// of them.
template <class T>
double Blend(const Taps& t, const T* p, size_t stride, size_t channel) {
  return BilinearTaps::Mix(p[t.i00 * stride + channel], p[t.i10 * stride + channel],
                           p[t.i01 * stride + channel], p[t.i11 * stride + channel], t.a, t.b);
}

// The samplers without their checks, for the warp's loop once it has checked its inputs.
std::array<double, 2> FieldAt(const double* field, int32_t gw, int32_t gh, double u, double v) {
  // u and v span the frame from 0 to 1; the field stores dx then dy for each cell.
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
  // The mask is n x n with one value per cell, sampled with the field's half-cell offset.
  return Blend(TapsAt(u * n - 0.5, v * n - 0.5, n, n), mask.data(), 1, 0);
}

RgbImage Morph::Warp(const RgbImage& image, std::span<const double> field, int32_t gw, int32_t gh,
                     Backends::IComputeBackend* compute) {
  const int32_t W = image.Width(), H = image.Height();
  // The backend gets the whole field in single precision, converted in parallel chunks of 65536
  // elements, and does the warp itself.
  if (compute) {
    std::vector<float> floats(field.size());
    Parallel::ParallelFor(static_cast<int64_t>(field.size()), int64_t{1} << 16, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i)
        floats[static_cast<size_t>(i)] = static_cast<float>(field[static_cast<size_t>(i)]);
    });
    return RgbImage(W, H, compute->MorphWarp(floats, gw, gh, image.Pixels(), W, H));
  }
  // An empty image returns before the field is checked.
  if (image.Bytes().empty()) return RgbImage(W, H, std::vector<uint8_t>());
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  // Outside this window every field tap is 0: the pixel samples its own centre and the bilinear weights,
  // off 0 and 1 by rounding only, give back its own byte.
  return WarpWindow(image, field, gw, gh, SampledReach(NonZeroCells(field, gw, gh, 2), gw, gh, W, H));
}

RgbImage Morph::WarpWindow(const RgbImage& image, std::span<const double> field, int32_t gw, int32_t gh,
                           Imaging::PixelRect window) {
  return WarpWindowWith(ChosenMorphRows(), image, field, gw, gh, window);
}

RgbImage Morph::WarpWindowWith(const MorphRows& rows, const RgbImage& image, std::span<const double> field,
                               int32_t gw, int32_t gh, Imaging::PixelRect window) {
  const int32_t W = image.Width(), H = image.Height();
  const std::span<const uint8_t> in = image.Bytes();
  // The window is clipped to the frame first, so a window larger than the image is accepted.
  window = Imaging::PixelRect{std::max(window.x0, 0), std::max(window.y0, 0), std::min(window.x1, W),
                              std::min(window.y1, H)};
  // With nothing to warp, the result is a copy of the input bytes.
  if (in.empty() || window.Empty()) return RgbImage(W, H, Imaging::PixelPool::CopyOf(in));
  CheckGrid(gw, gh, "field");
  CompositeMath::Require(field.size(), static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2, "field");
  // The rows address the field's columns with 32-bit indices.
  if (gw > std::numeric_limits<int32_t>::max() / 2 - 1) {
    throw ArgumentError("field width " + std::to_string(gw) + " is too large to warp with");
  }
  // When the chosen kernel does not serve this many bytes, the generic one does the rows.
  const MorphRows& twin = rows.serves(static_cast<int64_t>(in.size())) ? rows : GenericMorphRows();
  // The field's column taps depend on x alone, its row taps on y alone: worked out once, as the sampler
  // works them out.
  const auto width = static_cast<size_t>(window.Width());
  std::vector<double> us(width), as(width);
  std::vector<int32_t> i0s(width), i1s(width);
  for (int32_t x = window.x0; x < window.x1; ++x) {
    const double u = (x + 0.5) / W;
    // Same half-cell offset as FieldAt, so each column's taps match the sampler's.
    const BilinearTaps::Axis ax(u * gw - 0.5, gw);
    const auto c = static_cast<size_t>(x - window.x0);
    us[c] = u;
    as[c] = ax.f;
    // Doubled so the row kernel indexes the interleaved dx, dy pairs directly; this is why gw is
    // capped above.
    i0s[c] = static_cast<int32_t>(ax.i0 * 2);
    i1s[c] = static_cast<int32_t>(ax.i1 * 2);
  }
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  const auto fieldRow = static_cast<size_t>(gw) * 2;
  // Every byte is written: the input's bytes outside the window (the rows above and below it here, the
  // pieces beside it with each row), the warp inside.
  const auto outArray = Imaging::PixelPool::Take(in.size());
  uint8_t* out = outArray->data();
  const size_t above = static_cast<size_t>(window.y0) * rowBytes,
               below = static_cast<size_t>(window.y1) * rowBytes;
  // Rows above the window, and from its bottom edge to the end of the image, are copied unchanged.
  Imaging::CopyBytes(in.data(), above, out);
  Imaging::CopyBytes(in.data() + below, in.size() - below, out + below);
  const size_t left = static_cast<size_t>(window.x0) * 3, right = static_cast<size_t>(window.x1) * 3;
  Parallel::ForEachRow(window.y0, window.y1, int64_t{window.Width()} * 8, [&](int32_t y) {
    const size_t at = static_cast<size_t>(y) * rowBytes;
    // The bytes left and right of the window in this row are copied unchanged.
    std::memcpy(out + at, in.data() + at, left);
    std::memcpy(out + at + right, in.data() + at + right, rowBytes - right);
    MorphWarpRow row;
    row.src = image.Pixels()->data();
    row.width = W;
    row.height = H;
    row.v = (y + 0.5) / H;
    const BilinearTaps::Axis ay(row.v * gh - 0.5, gh);
    // r0 and r1 are the two field rows around v; b weights towards r1.
    row.r0 = field.data() + ay.i0 * fieldRow;
    row.r1 = field.data() + ay.i1 * fieldRow;
    row.b = ay.f;
    row.u = us.data();
    row.a = as.data();
    row.i0 = i0s.data();
    row.i1 = i1s.data();
    row.count = window.Width();
    // Output starts at the window's first pixel in row y.
    row.out = out + at + left;
    twin.warpRow(row);
  });
  return RgbImage(W, H, outArray);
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
      // Backward mapping: for x = 50 on W = 100, u = 0.505 and dx = 0.01 give 0.495 * 100 - 0.5 =
      // 49, so the pixel takes its colour from one pixel to its left.
      const auto rgb = RgbAt(src, W, H, (u - dx) * W - 0.5, (v - dy) * H - 0.5);
      for (double c : rgb) out[at++] = CompositeMath::ToByte(c);
    }
  }
  return RgbImage(W, H, std::move(out));
}

}  // namespace Quorvel::Core::Pipeline
