#include "core/pipeline/Morph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/imaging/GaussianBlur.h"
#include "core/parallel/WorkerPool.h"
#include "core/pipeline/BilinearTaps.h"
#include "core/pipeline/CompositeMath.h"
#include "core/pipeline/MorphRows.h"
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

// The spatial smoothing follows the field's width only.
double FieldSigma(int32_t gw) {
  return std::max(gw / 55.0, 1.0);
}

// The plain whole-field smoothing, blur and whole-frame warp.
RgbImage ApplyFieldReference(const RgbImage& image, std::vector<double> field, int32_t gw, int32_t gh,
                             Morph::FieldEma* ema) {
  std::span<const double> smoothed = field;
  if (ema) smoothed = ema->SmoothReference(field, gw, gh);
  return Morph::WarpReference(
      image, Imaging::GaussianBlur::BlurReference(smoothed, gw, gh, 2, FieldSigma(gw)), gw, gh);
}

Imaging::PixelRect Union(Imaging::PixelRect a, Imaging::PixelRect b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Sets both channels of the field's cells in rect to +0, rows in parallel.
void ClearCells(std::span<double> field, int32_t gw, Imaging::PixelRect rect) {
  if (rect.Empty()) return;
  const auto row = static_cast<size_t>(gw) * 2;
  Parallel::ForEachRow(rect.y0, rect.y1, int64_t{rect.Width()} * 2, [&](int32_t j) {
    double* at = field.data() + static_cast<size_t>(j) * row + static_cast<size_t>(rect.x0) * 2;
    std::fill(at, at + static_cast<size_t>(rect.Width()) * 2, 0.0);
  });
}

// The cells of `outer` that are not in `inner` (which lies inside it) set to +0.
void ClearRing(std::span<double> field, int32_t gw, Imaging::PixelRect outer, Imaging::PixelRect inner) {
  ClearCells(field, gw, {outer.x0, outer.y0, outer.x1, inner.y0});
  ClearCells(field, gw, {outer.x0, inner.y1, outer.x1, outer.y1});
  ClearCells(field, gw, {outer.x0, inner.y0, inner.x0, inner.y1});
  ClearCells(field, gw, {inner.x1, inner.y0, outer.x1, inner.y1});
}

}  // namespace

bool Morph::FieldEma::Holds(int32_t gw, int32_t gh) const {
  return State && Width == gw && Height == gh && State->size() == FieldLength(gw, gh);
}

const std::vector<double>& Morph::FieldEma::Restart(std::span<const double> field, int32_t gw, int32_t gh) {
  State.emplace(field.begin(), field.end());
  Width = gw;
  Height = gh;
  return *State;
}

const std::vector<double>& Morph::FieldEma::Smooth(std::span<const double> field, int32_t gw, int32_t gh) {
  CheckFieldSize(gw, gh);
  CompositeMath::Require(field.size(), FieldLength(gw, gh), "field");
  if (!Holds(gw, gh)) return Restart(field, gw, gh);
  double* s = State->data();
  const double w = BlendWeight;
  Parallel::ParallelFor(static_cast<int64_t>(field.size()), int64_t{1} << 15, [&](int64_t b, int64_t e) {
    for (auto i = static_cast<size_t>(b); i < static_cast<size_t>(e); ++i) {
      s[i] = field[i] * w + s[i] * (1 - w);
    }
  });
  return *State;
}

const std::vector<double>& Morph::FieldEma::SmoothReference(std::span<const double> field, int32_t gw,
                                                            int32_t gh) {
  CheckFieldSize(gw, gh);
  CompositeMath::Require(field.size(), FieldLength(gw, gh), "field");
  if (!Holds(gw, gh)) return Restart(field, gw, gh);
  std::vector<double>& s = *State;
  for (size_t i = 0; i < s.size(); ++i) s[i] = field[i] * BlendWeight + s[i] * (1 - BlendWeight);
  return *State;
}

const std::vector<double>& Morph::FieldEma::SmoothCells(std::span<const double> field, int32_t gw, int32_t gh,
                                                        Imaging::PixelRect cells) {
  CheckFieldSize(gw, gh);
  CompositeMath::Require(field.size(), FieldLength(gw, gh), "field");
  if (!Holds(gw, gh)) return Restart(field, gw, gh);
  cells = Imaging::PixelRect{std::max(cells.x0, 0), std::max(cells.y0, 0), std::min(cells.x1, gw),
                             std::min(cells.y1, gh)};
  if (cells.Empty()) return *State;
  double* s = State->data();
  const double w = BlendWeight;
  const auto row = static_cast<size_t>(gw) * 2;
  Parallel::ForEachRow(cells.y0, cells.y1, int64_t{cells.Width()} * 2, [&](int32_t j) {
    const size_t b = static_cast<size_t>(j) * row + static_cast<size_t>(cells.x0) * 2;
    const size_t e = b + static_cast<size_t>(cells.Width()) * 2;
    for (size_t i = b; i < e; ++i) s[i] = field[i] * w + s[i] * (1 - w);
  });
  return *State;
}

namespace {

// One triangle in grid units, with the cells its bounding box covers.
struct GridTriangle {
  double px[3], py[3], area;
  int32_t k0, k1, j0, j1;  // inclusive
  const MorphOffset* o[3];
  // Per edge weight: whether a row's span may be narrowed by it, the margin in cells its rounding needs.
  bool bounds[3];
  double margin[3];
};

constexpr double kEps = std::numeric_limits<double>::epsilon();

// How far, in cells, the row test of a weight whose computed value is off by at most errB can put a cell
// on the wrong side of the weight's exact crossing, with two cells to spare; the weight changes by
// slope/area per cell. False when the edge runs too nearly along the rows to bound anything.
bool EdgeMargin(double errB, double slope, double area, double& margin) {
  if (!(std::abs(slope) >= 1e-3)) return false;
  margin = errB * std::abs(area) / std::abs(slope) + 2;
  return margin <= 8;
}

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

    // Bounds of the numerators' terms over the box, for the rounding margins of the row spans.
    const double xs = std::max(std::abs(kmin + 0.5 - px[0]), std::abs(kmax + 0.5 - px[0]));
    const double ys = std::max(std::abs(jmin + 0.5 - py[0]), std::abs(jmax + 0.5 - py[0]));
    const double t1 = xs * std::abs(py[2] - py[0]) + std::abs(px[2] - px[0]) * ys;
    const double t2 = std::abs(px[1] - px[0]) * ys + xs * std::abs(py[1] - py[0]);
    const double b1Err = 16 * kEps * t1 / std::abs(g.area) + 4 * kEps;
    const double b2Err = 16 * kEps * t2 / std::abs(g.area) + 4 * kEps;
    g.bounds[1] = EdgeMargin(b1Err, py[2] - py[0], g.area, g.margin[1]);
    g.bounds[2] = EdgeMargin(b2Err, py[1] - py[0], g.area, g.margin[2]);
    g.bounds[0] = EdgeMargin(b1Err + b2Err + 4 * kEps, py[2] - py[1], g.area, g.margin[0]);
    out.push_back(g);
  }
  return out;
}

// Narrows [ka, kb] to the columns of the row at height cy whose centres can pass the inside test: every
// cell left out has a weight below 0 by more than rounding can undo. Every cell kept is still tested.
void NarrowRow(const GridTriangle& g, double cy, int32_t& ka, int32_t& kb) {
  const double* px = g.px;
  const double* py = g.py;
  double lo = ka, hi = kb;
  // Weight i is 0 along the row at column centre c = px[0] + (p - q)/d and grows with the column when
  // rising is true; the crossing's own rounding widens the margin.
  const auto limit = [&](int i, double p, double q, double d, bool rising) {
    if (!g.bounds[i]) return;
    const double c = px[0] + (p - q) / d;
    if (!std::isfinite(c)) return;
    const double m =
        g.margin[i] +
        8 * kEps * (std::abs(c) + 2 * std::abs(px[0]) + (std::abs(p) + std::abs(q)) / std::abs(d));
    if (rising) {
      lo = std::max(lo, std::ceil(c - 0.5 - m));
    } else {
      hi = std::min(hi, std::floor(c - 0.5 + m));
    }
  };
  const bool positive = g.area > 0;
  limit(1, (px[2] - px[0]) * (cy - py[0]), 0, py[2] - py[0], (py[2] - py[0] > 0) == positive);
  limit(2, (px[1] - px[0]) * (cy - py[0]), 0, py[1] - py[0], (py[1] - py[0] < 0) == positive);
  limit(0, g.area, (px[1] - px[2]) * (cy - py[0]), py[2] - py[1], (py[2] - py[1] < 0) == positive);
  if (lo > hi) {
    kb = ka - 1;
    return;
  }
  ka = static_cast<int32_t>(lo);
  kb = static_cast<int32_t>(hi);
}

// Writes the triangle's values on its cells of grid row j; narrow leaves out the columns that cannot pass.
// With a twin the cells' loop runs there, else as the plain loop here.
void FillRow(const GridTriangle& g, int32_t j, int32_t gw, double* field, bool narrow,
             const MorphRows* twin = nullptr) {
  const double* px = g.px;
  const double* py = g.py;
  const double area = g.area;
  const MorphOffset& o0 = *g.o[0];
  const MorphOffset& o1 = *g.o[1];
  const MorphOffset& o2 = *g.o[2];
  const double cy = j + 0.5;
  int32_t ka = g.k0, kb = g.k1;
  if (narrow) NarrowRow(g, cy, ka, kb);
  // The parts that do not depend on the column, as the per-cell formula works them out.
  const double ey2 = py[2] - py[0], ey1 = py[1] - py[0];
  const double c1 = (px[2] - px[0]) * (cy - py[0]);
  const double c2 = (px[1] - px[0]) * (cy - py[0]);
  double* row = field + static_cast<size_t>(j) * static_cast<size_t>(gw) * 2;
  if (twin) {
    if (ka > kb) return;
    const MorphFillSpan span{px[0], ey1, ey2, c1, c2, area, {o0.Dx, o1.Dx, o2.Dx}, {o0.Dy, o1.Dy, o2.Dy},
                             ka,    kb,  row};
    twin->fillSpan(span);
    return;
  }
  for (int32_t k = ka; k <= kb; ++k) {
    const double cx = k + 0.5;
    const double b1 = ((cx - px[0]) * ey2 - c1) / area;
    const double b2 = (c2 - (cx - px[0]) * ey1) / area;
    const double b0 = 1 - b1 - b2;
    if (b0 < 0 || b1 < 0 || b2 < 0) continue;  // centres on an edge count as inside
    const size_t at = static_cast<size_t>(k) * 2;
    row[at] = o0.Dx * b0 + o1.Dx * b1 + o2.Dx * b2;
    row[at + 1] = o0.Dy * b0 + o1.Dy * b1 + o2.Dy * b2;
  }
}

// The cells the triangles can write: the union of their boxes.
Imaging::PixelRect BoxCells(const std::vector<GridTriangle>& tris) {
  Imaging::PixelRect r;
  for (const GridTriangle& g : tris) r = Union(r, {g.k0, g.j0, g.k1 + 1, g.j1 + 1});
  return r;
}

// Grid rows in parallel, each taking the triangles in their order, so a cell still keeps the last triangle
// that covers it. Writes only inside BoxCells(tris).
void RasteriseRows(const MorphRows& twin, const std::vector<GridTriangle>& tris, int32_t gw,
                   Imaging::PixelRect rows, double* field) {
  if (rows.Empty()) return;
  // Each row's triangles, in table order: the rows' lists one after another, starting at first[row].
  const auto nRows = static_cast<size_t>(rows.Height());
  std::vector<uint32_t> first(nRows + 1, 0);
  for (const GridTriangle& g : tris) {
    for (int32_t j = g.j0; j <= g.j1; ++j) ++first[static_cast<size_t>(j - rows.y0) + 1];
  }
  for (size_t i = 1; i <= nRows; ++i) first[i] += first[i - 1];
  std::vector<uint32_t> order(first[nRows]);
  std::vector<uint32_t> next(first.begin(), first.end() - 1);
  for (size_t t = 0; t < tris.size(); ++t) {
    for (int32_t j = tris[t].j0; j <= tris[t].j1; ++j) {
      order[next[static_cast<size_t>(j - rows.y0)]++] = static_cast<uint32_t>(t);
    }
  }
  // A row costs its triangles' box cells, each with two divisions: about eight plain elements.
  int64_t boxCells = 0;
  for (const GridTriangle& g : tris) boxCells += int64_t{g.k1 - g.k0 + 1} * (g.j1 - g.j0 + 1);
  const int64_t rowCost = std::max<int64_t>(boxCells / rows.Height(), 1) * 8;
  Parallel::ForEachRow(rows.y0, rows.y1, rowCost, [&](int32_t j) {
    const auto r = static_cast<size_t>(j - rows.y0);
    for (uint32_t i = first[r]; i < first[r + 1]; ++i) FillRow(tris[order[i]], j, gw, field, true, &twin);
  });
}

// The neck lift's cells: field rows below the chin (all of them when the ramp allows any) and, when the
// threshold is above 0, only the cells whose mask sample reads a mask value that is not 0 (a sample of
// zeros is 0 and below it). Checks the mask as the first sample would.
struct NeckCells {
  Imaging::PixelRect rect;
  std::vector<int32_t> rows;  // the rows of rect below the chin
};

NeckCells PlanNeck(int32_t gw, int32_t gh, std::span<const float> mask, int32_t n, double chinY,
                   double rampLength, double threshold) {
  NeckCells plan;
  for (int32_t j = 0; j < gh; ++j) {
    const double v = (j + 0.5) / gh;
    if (v - chinY <= 0 || rampLength <= 0) continue;
    plan.rows.push_back(j);
  }
  if (plan.rows.empty()) return plan;
  // The checks of the first sample.
  if (n < 1)
    throw ArgumentError("mask must be at least 1x1 to sample, got " + std::to_string(n) + "x" +
                        std::to_string(n));
  CompositeMath::Require(mask.size(), static_cast<size_t>(n) * static_cast<size_t>(n), "mask");
  Imaging::PixelRect cells{0, plan.rows.front(), gw, plan.rows.back() + 1};
  if (threshold > 0) {
    const Imaging::PixelRect reach = SampledReach(NonZeroBounds(mask, n, n), n, n, gw, gh);
    cells = {std::max(cells.x0, reach.x0), std::max(cells.y0, reach.y0), std::min(cells.x1, reach.x1),
             std::min(cells.y1, reach.y1)};
    if (cells.Empty()) cells = {};
  }
  std::erase_if(plan.rows, [&](int32_t j) { return j < cells.y0 || j >= cells.y1; });
  plan.rect = plan.rows.empty() ? Imaging::PixelRect{} : cells;
  return plan;
}

// The neck lift on the planned cells, rows in parallel; the column taps of the mask worked out once.
void AddNeck(std::span<double> field, int32_t gw, int32_t gh, std::span<const float> mask, int32_t n,
             const NeckCells& plan, double chinY, double centreX, double lift, double pull, double rampLength,
             double threshold) {
  if (plan.rect.Empty()) return;
  struct Column {
    double u;
    size_t i0, i1;
    double a;
  };
  std::vector<Column> columns;
  columns.reserve(static_cast<size_t>(plan.rect.Width()));
  for (int32_t k = plan.rect.x0; k < plan.rect.x1; ++k) {
    const double u = (k + 0.5) / gw;
    const BilinearTaps::Axis ax(u * n - 0.5, n);
    columns.push_back({u, ax.i0, ax.i1, ax.f});
  }
  const float* m = mask.data();
  Parallel::ForEachRow(
      0, static_cast<int32_t>(plan.rows.size()), int64_t{plan.rect.Width()} * 4, [&](int32_t r) {
        const int32_t j = plan.rows[static_cast<size_t>(r)];
        const double v = (j + 0.5) / gh;
        const BilinearTaps::Axis ay(v * n - 0.5, n);
        const float* m0 = m + ay.i0 * static_cast<size_t>(n);
        const float* m1 = m + ay.i1 * static_cast<size_t>(n);
        const double ramp = CompositeMath::Clamp(1 - (v - chinY) / rampLength, 0, 1);
        double* row =
            field.data() +
            (static_cast<size_t>(j) * static_cast<size_t>(gw) + static_cast<size_t>(plan.rect.x0)) * 2;
        for (const Column& c : columns) {
          const double l = BilinearTaps::Mix(m0[c.i0], m0[c.i1], m1[c.i0], m1[c.i1], c.a, ay.f);
          if (!(l < threshold)) {
            const double s = l * ramp;
            row[0] += (centreX - c.u) * pull * s;
            row[1] += -lift * s;
          }
          row += 2;
        }
      });
}

struct NeckArgs {
  std::span<const float> mask;
  int32_t n;
  const Morph::NeckParams& p;
};

// The smoothed field of a frame, built only where it can be other than +0, in planes kept from call to
// call, with the same values as the whole-field loops; cells holds every cell that is not 0.
struct SmoothedField {
  std::span<const double> values;
  Imaging::PixelRect cells;
};

SmoothedField PrepareField(int32_t gw, int32_t gh, std::span<const MeshPoint> points,
                           std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                           const NeckArgs* neck, Morph::FieldEma* ema, ScratchPlanes& pl) {
  using Imaging::PixelRect;
  const size_t n = FieldLength(gw, gh);
  const PixelRect frame = PixelRect::Frame(gw, gh);
  const std::vector<GridTriangle> tris = GridTriangles(points, offsets, triangles, gw, gh);
  NeckCells neckCells;
  if (neck) {
    neckCells = PlanNeck(gw, gh, neck->mask, neck->n, neck->p.ChinY, neck->p.RampLength, neck->p.Threshold);
  }
  // Where this frame's field can be other than +0.
  const PixelRect written = Union(BoxCells(tris), neckCells.rect);
  const int32_t r = Imaging::GaussianBlur::Radius(FieldSigma(gw));

  // The field is cleared where it is read: without a running field the blur reads it up to two radii out;
  // a running field is updated where either can hold something other than +0 (elsewhere 0 blends into
  // +0), and a new one copies the whole field.
  const bool running = ema && ema->Holds(gw, gh) && std::isfinite(ema->BlendWeight);
  PixelRect cleared;
  if (!ema) {
    cleared = written.Grown(2 * int64_t{r} + 1, gw, gh);
  } else if (running) {
    cleared = Union(written, SetBitCells(*ema->State, gw, gh, 2));
  } else {
    cleared = frame;
  }
  const std::span<double> field = pl.Doubles(0, n);
  ClearCells(field, gw, cleared);
  RasteriseRows(ChosenMorphRows(), tris, gw, BoxCells(tris), field.data());
  if (neck) {
    const Morph::NeckParams& p = neck->p;
    AddNeck(field, gw, gh, neck->mask, neck->n, neckCells, p.ChinY, p.CentreX, p.Lift, p.Pull, p.RampLength,
            p.Threshold);
  }

  std::span<const double> smoothed = field;
  PixelRect live = written;  // smoothed is +0 outside
  if (ema) {
    smoothed = running ? ema->SmoothCells(field, gw, gh, cleared) : ema->Smooth(field, gw, gh);
    live = running ? cleared : frame;
  }
  return {smoothed, NonZeroCellsIn(smoothed, gw, gh, 2, live)};
}

RgbImage ApplyPrepared(const RgbImage& image, std::span<const MeshPoint> points,
                       std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                       const NeckArgs* neck, Backends::IComputeBackend* compute, Morph::FieldEma* ema,
                       ScratchPlanes& pl) {
  using Imaging::GaussianBlur;
  using Imaging::PixelRect;
  const int32_t gw = Morph::FieldSide(image.Width()), gh = Morph::FieldSide(image.Height());
  const size_t n = FieldLength(gw, gh);
  const double sigma = FieldSigma(gw);
  const SmoothedField f = PrepareField(gw, gh, points, offsets, triangles, neck, ema, pl);
  if (compute) {
    // The backend blurs and warps the whole field in single precision; the floats go from the one to the
    // other as they are.
    std::vector<float> floats(n, 0.0f);
    const auto row = static_cast<size_t>(gw) * 2;
    Parallel::ForEachRow(f.cells.y0, f.cells.y1, int64_t{f.cells.Width()} * 2, [&](int32_t j) {
      const size_t b = static_cast<size_t>(j) * row + static_cast<size_t>(f.cells.x0) * 2;
      const size_t e = b + static_cast<size_t>(f.cells.Width()) * 2;
      for (size_t i = b; i < e; ++i) floats[i] = static_cast<float>(f.values[i]);
    });
    std::vector<float> blurred = compute->GaussianBlur(floats, gw, gh, 2, sigma);
    blurred.resize(n, 0.0f);
    return RgbImage(image.Width(), image.Height(),
                    compute->MorphWarp(blurred, gw, gh, image.Pixels(), image.Width(), image.Height()));
  }
  if (f.cells.Empty()) return Morph::WarpWindow(image, {}, gw, gh, {});
  // The blur is 0 beyond its reach; the warp reads one cell further.
  const PixelRect reach = f.cells.Grown(GaussianBlur::Radius(sigma), gw, gh);
  const std::span<double> blurred = pl.Doubles(1, n);
  GaussianBlur::BlurRect(f.values, blurred, pl.Doubles(2, n), gw, gh, 2, sigma, reach);
  ClearRing(blurred, gw, reach.Grown(1, gw, gh), reach);
  return Morph::WarpWindow(image, blurred, gw, gh,
                           SampledReach(reach, gw, gh, image.Width(), image.Height()));
}

}  // namespace

RgbImage Morph::Apply(const RgbImage& image, std::span<const MeshPoint> points,
                      std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                      Backends::IComputeBackend* compute, FieldEma* ema, ScratchPlanes* planes) {
  ScratchPlanes local;
  return ApplyPrepared(image, points, offsets, triangles, nullptr, compute, ema, planes ? *planes : local);
}

RgbImage Morph::Apply(const RgbImage& image, std::span<const MeshPoint> points,
                      std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                      std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                      Backends::IComputeBackend* compute, FieldEma* ema, ScratchPlanes* planes) {
  ScratchPlanes local;
  const NeckArgs args{neckMask, n, neck};
  return ApplyPrepared(image, points, offsets, triangles, &args, compute, ema, planes ? *planes : local);
}

RgbImage Morph::ApplyReference(const RgbImage& image, std::span<const MeshPoint> points,
                               std::span<const MorphOffset> offsets, std::span<const uint16_t> triangles,
                               std::span<const float> neckMask, int32_t n, const NeckParams& neck,
                               FieldEma* ema) {
  const int32_t gw = FieldSide(image.Width()), gh = FieldSide(image.Height());
  std::vector<double> field = RasteriseReference(points, offsets, triangles, gw, gh);
  AddNeckDisplacementReference(field, gw, gh, neckMask, n, neck.ChinY, neck.CentreX, neck.Lift, neck.Pull,
                               neck.RampLength, neck.Threshold);
  return ApplyFieldReference(image, std::move(field), gw, gh, ema);
}

std::vector<double> Morph::Rasterise(std::span<const MeshPoint> points, std::span<const MorphOffset> offsets,
                                     std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  return RasteriseWith(ChosenMorphRows(), points, offsets, triangles, gw, gh);
}

std::vector<double> Morph::RasteriseWith(const MorphRows& rows, std::span<const MeshPoint> points,
                                         std::span<const MorphOffset> offsets,
                                         std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  CheckFieldSize(gw, gh);
  std::vector<double> field(FieldLength(gw, gh), 0.0);
  const std::vector<GridTriangle> tris = GridTriangles(points, offsets, triangles, gw, gh);
  RasteriseRows(rows, tris, gw, BoxCells(tris), field.data());
  return field;
}

std::vector<double> Morph::RasteriseReference(std::span<const MeshPoint> points,
                                              std::span<const MorphOffset> offsets,
                                              std::span<const uint16_t> triangles, int32_t gw, int32_t gh) {
  CheckFieldSize(gw, gh);
  std::vector<double> field(FieldLength(gw, gh), 0.0);
  for (const GridTriangle& g : GridTriangles(points, offsets, triangles, gw, gh)) {
    for (int32_t j = g.j0; j <= g.j1; ++j) FillRow(g, j, gw, field.data(), false);
  }
  return field;
}

void Morph::AddNeckDisplacement(std::span<double> field, int32_t gw, int32_t gh, std::span<const float> mask,
                                int32_t n, double chinY, double centreX, double lift, double pull,
                                double rampLength, double threshold) {
  CheckFieldSize(gw, gh);
  CompositeMath::Require(field.size(), FieldLength(gw, gh), "field");
  const NeckCells plan = PlanNeck(gw, gh, mask, n, chinY, rampLength, threshold);
  AddNeck(field, gw, gh, mask, n, plan, chinY, centreX, lift, pull, rampLength, threshold);
}

void Morph::AddNeckDisplacementReference(std::span<double> field, int32_t gw, int32_t gh,
                                         std::span<const float> mask, int32_t n, double chinY, double centreX,
                                         double lift, double pull, double rampLength, double threshold) {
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
