#include "core/pipeline/Morph.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/PlaneBounds.h"

namespace Quorvel::Core::Pipeline {

using Imaging::RgbImage;

namespace {

void CheckFieldSize(int32_t gw, int32_t gh) {
  if (gw < 1 || gh < 1) {
    throw ArgumentError("field size must be at least 1x1, got " + std::to_string(gw) + "x" +
                        std::to_string(gh));
  }
}

size_t FieldLength(int32_t gw, int32_t gh) {
  return static_cast<size_t>(gw) * static_cast<size_t>(gh) * 2;
}

// reference: the plain whole-field blur and whole-frame warp (compute is then ignored).
RgbImage ApplyField(const RgbImage& image, std::vector<double> field, int32_t gw, int32_t gh,
                    Backends::IComputeBackend* compute, Morph::FieldEma* ema, ScratchPlanes* planes,
                    bool reference) {
  using Imaging::GaussianBlur;
  std::span<const double> smoothed = field;
  if (ema) smoothed = ema->Smooth(field);
  // The spatial smoothing follows the field's width only.
  const double sigma = std::max(gw / 55.0, 1.0);
  if (reference) {
    return Morph::WarpReference(image, GaussianBlur::BlurReference(smoothed, gw, gh, 2, sigma), gw, gh);
  }
  if (compute) {
    return Morph::Warp(image, GaussianBlur::Blur(smoothed, gw, gh, 2, sigma, compute), gw, gh, compute);
  }
  // The field is 0 on most of the frame, and so is its blur beyond the blur's reach.
  ScratchPlanes local;
  ScratchPlanes& pl = planes ? *planes : local;
  const size_t n = FieldLength(gw, gh);
  const std::span<double> blurred = pl.Doubles(0, n);
  std::fill(blurred.begin(), blurred.end(), 0.0);
  const Imaging::PixelRect reach =
      NonZeroCells(smoothed, gw, gh, 2).Grown(GaussianBlur::Radius(sigma), gw, gh);
  if (!reach.Empty()) GaussianBlur::BlurRect(smoothed, blurred, pl.Doubles(1, n), gw, gh, 2, sigma, reach);
  return Morph::Warp(image, blurred, gw, gh, nullptr);
}

}  // namespace

const std::vector<double>& Morph::FieldEma::Smooth(std::span<const double> field) {
  if (State && State->size() == field.size()) {
    std::vector<double>& s = *State;
    for (size_t i = 0; i < s.size(); ++i) s[i] = field[i] * BlendWeight + s[i] * (1 - BlendWeight);
  } else {
    State.emplace(field.begin(), field.end());
  }
  return *State;
}

RgbImage Morph::Apply(const RgbImage& image, std::span<const MeshPoint> points,
                      std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                      Backends::IComputeBackend* compute, FieldEma* ema, ScratchPlanes* planes) {
  const int32_t gw = FieldSide(image.Width()), gh = FieldSide(image.Height());
  return ApplyField(image, Rasterise(points, offsets, triangles, gw, gh), gw, gh, compute, ema, planes,
                    false);
}

RgbImage Morph::Apply(const RgbImage& image, std::span<const MeshPoint> points,
                      std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                      std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                      Backends::IComputeBackend* compute, FieldEma* ema, ScratchPlanes* planes) {
  const int32_t gw = FieldSide(image.Width()), gh = FieldSide(image.Height());
  std::vector<double> field = Rasterise(points, offsets, triangles, gw, gh);
  AddNeckDisplacement(field, gw, gh, neckMask, n, neck.ChinY, neck.CentreX, neck.Lift, neck.Pull,
                      neck.RampLength, neck.Threshold);
  return ApplyField(image, std::move(field), gw, gh, compute, ema, planes, false);
}

RgbImage Morph::ApplyReference(const RgbImage& image, std::span<const MeshPoint> points,
                               std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                               std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                               FieldEma* ema) {
  const int32_t gw = FieldSide(image.Width()), gh = FieldSide(image.Height());
  std::vector<double> field = Rasterise(points, offsets, triangles, gw, gh);
  AddNeckDisplacement(field, gw, gh, neckMask, n, neck.ChinY, neck.CentreX, neck.Lift, neck.Pull,
                      neck.RampLength, neck.Threshold);
  return ApplyField(image, std::move(field), gw, gh, nullptr, ema, nullptr, true);
}

namespace {

// One triangle in grid units, with the cells its bounding box covers.
struct GridTriangle {
  double px[3], py[3], area;
  int32_t k0, k1, j0, j1;  // inclusive
  const MorphOffset* o[3];
};

// The triangles in order, each checked against the points and offsets; those that can cover no cell are
// left out.
std::vector<GridTriangle> GridTriangles(std::span<const MeshPoint> points,
                                        std::span<const MorphOffset> offsets,
                                        std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  std::vector<GridTriangle> out;
  const size_t limit = std::min(points.size(), offsets.size());
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const size_t i[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    for (size_t v : i) {
      if (v >= limit) {
        throw IndexOutOfRangeError("triangle point " + std::to_string(v) + " is outside the " +
                                   std::to_string(points.size()) + " points and " +
                                   std::to_string(offsets.size()) + " offsets given");
      }
    }
    GridTriangle g{};
    bool finite = true;
    for (int c = 0; c < 3; ++c) {
      g.px[c] = points[i[c]].X * gw;
      g.py[c] = points[i[c]].Y * gh;
      finite = finite && std::isfinite(g.px[c]) && std::isfinite(g.py[c]);
    }
    // A point off every finite position covers no cell; it must not reach the integer bounds.
    if (!finite) continue;
    const double* px = g.px;
    const double* py = g.py;
    g.area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (std::abs(g.area) < 1e-12) continue;

    const double kmin = std::max(0.0, std::floor(std::min({px[0], px[1], px[2]})));
    const double kmax = std::min(gw - 1.0, std::ceil(std::max({px[0], px[1], px[2]})));
    const double jmin = std::max(0.0, std::floor(std::min({py[0], py[1], py[2]})));
    const double jmax = std::min(gh - 1.0, std::ceil(std::max({py[0], py[1], py[2]})));
    if (kmin > kmax || jmin > jmax) continue;
    g.k0 = static_cast<int32_t>(kmin);
    g.k1 = static_cast<int32_t>(kmax);
    g.j0 = static_cast<int32_t>(jmin);
    g.j1 = static_cast<int32_t>(jmax);
    for (int c = 0; c < 3; ++c) g.o[c] = &offsets[i[c]];
    out.push_back(g);
  }
  return out;
}

// Writes the triangle's values on its cells of grid row j.
void FillRow(const GridTriangle& g, int32_t j, int32_t gw, double* field) {
  const double* px = g.px;
  const double* py = g.py;
  const double area = g.area;
  const MorphOffset& o0 = *g.o[0];
  const MorphOffset& o1 = *g.o[1];
  const MorphOffset& o2 = *g.o[2];
  const double cy = j + 0.5;
  for (int32_t k = g.k0; k <= g.k1; ++k) {
    const double cx = k + 0.5;
    const double b1 = ((cx - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (cy - py[0])) / area;
    const double b2 = ((px[1] - px[0]) * (cy - py[0]) - (cx - px[0]) * (py[1] - py[0])) / area;
    const double b0 = 1 - b1 - b2;
    if (b0 < 0 || b1 < 0 || b2 < 0) continue;  // centres on an edge count as inside
    const size_t at = (static_cast<size_t>(j) * static_cast<size_t>(gw) + static_cast<size_t>(k)) * 2;
    field[at] = o0.Dx * b0 + o1.Dx * b1 + o2.Dx * b2;
    field[at + 1] = o0.Dy * b0 + o1.Dy * b1 + o2.Dy * b2;
  }
}

}  // namespace

std::vector<double> Morph::Rasterise(std::span<const MeshPoint> points, std::span<const MorphOffset> offsets,
                                     std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  CheckFieldSize(gw, gh);
  std::vector<double> field(FieldLength(gw, gh), 0.0);
  const std::vector<GridTriangle> tris = GridTriangles(points, offsets, triangles, gw, gh);
  // Grid rows are independent: each takes the triangles in their order, so a cell still keeps the last
  // triangle that covers it.
  Parallel::ForEachRow(0, gh, int64_t{gw} * 4, [&](int32_t j) {
    for (const GridTriangle& g : tris) {
      if (j >= g.j0 && j <= g.j1) FillRow(g, j, gw, field.data());
    }
  });
  return field;
}

std::vector<double> Morph::RasteriseReference(std::span<const MeshPoint> points,
                                              std::span<const MorphOffset> offsets,
                                              std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  CheckFieldSize(gw, gh);
  std::vector<double> field(FieldLength(gw, gh), 0.0);
  for (const GridTriangle& g : GridTriangles(points, offsets, triangles, gw, gh)) {
    for (int32_t j = g.j0; j <= g.j1; ++j) FillRow(g, j, gw, field.data());
  }
  return field;
}

void Morph::AddNeckDisplacement(std::span<double> field, int32_t gw, int32_t gh, std::span<const float> mask,
                                int32_t n, double chinY, double centreX, double lift, double pull,
                                double rampLength, double threshold) {
  CheckFieldSize(gw, gh);
  CompositeMath::Require(field.size(), FieldLength(gw, gh), "field");
  for (int32_t j = 0; j < gh; ++j) {
    const double v = (j + 0.5) / gh;
    if (v - chinY <= 0 || rampLength <= 0) continue;
    for (int32_t k = 0; k < gw; ++k) {
      const double u = (k + 0.5) / gw;
      const double l = SampleMask(mask, n, u, v);
      if (l < threshold) continue;
      const double ramp = CompositeMath::Clamp(1 - (v - chinY) / rampLength, 0, 1);
      const double s = l * ramp;
      const size_t at = (static_cast<size_t>(j) * static_cast<size_t>(gw) + static_cast<size_t>(k)) * 2;
      field[at] += (centreX - u) * pull * s;
      field[at + 1] += -lift * s;
    }
  }
}

}  // namespace Quorvel::Core::Pipeline
