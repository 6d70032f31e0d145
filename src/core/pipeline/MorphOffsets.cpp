/*
 * Builds per-point reshaping offsets from mesh points and a parameter bundle's shape sliders.
 * Accumulate checks the input, takes the eye distance e between the two iris means, adds a
 * face-wide slim term, then makes one RegionOffset call per enabled slider and centre. Every
 * radius and lift is a multiple of e, so effects scale with face size. Calls only add into the
 * offsets, so overlapping regions sum and their order does not change the result. Geometry reports
 * the same eye distance along with the face centre x and the chin y.
 */
#include "core/pipeline/MorphOffsets.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "core/errors/Exceptions.h"

namespace Quorvel::Core::Pipeline {

namespace {

// Each iris centre is the mean of five consecutive points from its start index, so the points must
// reach index 477.
constexpr int32_t kIrisA = 468;
constexpr int32_t kIrisB = 473;
constexpr int32_t kNoseTip = 4;
constexpr int32_t kUpperLip = 13;
constexpr int32_t kLowerLip = 14;
constexpr int32_t kChin = 152;
constexpr int32_t kBetweenEyes = 168;

// Bounds-checked lookup: an index outside the span throws IndexOutOfRangeError instead of being
// read.
const MeshPoint& At(std::span<const MeshPoint> points, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= points.size()) {
    throw IndexOutOfRangeError("point " + std::to_string(i) + " is outside the " +
                               std::to_string(points.size()) + " points given");
  }
  return points[static_cast<size_t>(i)];
}

double Distance(const MeshPoint& a, const MeshPoint& b) {
  return std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y));
}

}  // namespace

// Reads points start to start+4 through At, so a span that is too short throws rather than
// averaging fewer points.
MeshPoint MorphOffsets::Mean5(std::span<const MeshPoint> points, int32_t start) {
  double x = 0, y = 0;
  for (int32_t i = 0; i < 5; ++i) {
    const MeshPoint& p = At(points, start + i);
    x += p.X;
    y += p.Y;
  }
  return {x / 5, y / 5};
}

MorphOffsets::FaceGeometry MorphOffsets::Geometry(std::span<const MeshPoint> points) {
  const MeshPoint a = Mean5(points, kIrisA);
  const MeshPoint b = Mean5(points, kIrisB);
  // Centre x averages the between-eyes x with the x midway between the irises.
  return {Distance(a, b), (At(points, kBetweenEyes).X + (b.X + a.X) * 0.5) * 0.5, At(points, kChin).Y};
}

void MorphOffsets::RegionOffset(std::span<MorphOffset> offsets, std::span<const MeshPoint> points,
                                MeshPoint centre, double radius, double amount, WarpKind kind,
                                MeshPoint anchor, double g, double h) {
  // A radius of 1e-5 or less returns before the size check, so such a call leaves the offsets
  // untouched even when the spans are short.
  if (radius <= 1e-5) return;
  if (offsets.size() < kMeshPoints || points.size() < kMeshPoints) {
    throw IndexOutOfRangeError("a region needs " + std::to_string(kMeshPoints) + " points and offsets, got " +
                               std::to_string(points.size()) + " and " + std::to_string(offsets.size()));
  }
  for (size_t i = 0; i < kMeshPoints; ++i) {
    const MeshPoint& p = points[i];
    // q is the distance normalised by the radius; points at or past the radius are left alone.
    const double q = Distance(centre, p) / radius;
    if (q >= 1) continue;
    const double s = 1 - q;
    // Smoothstep falloff: at q = 0, w = amount; at q = 0.5, s = 0.5 gives 0.25 * 2 = 0.5, so w =
    // 0.5 * amount; the weight reaches 0 at the edge.
    const double w = s * s * (3 - 2 * s) * amount;
    MorphOffset& o = offsets[i];
    switch (kind) {
      case WarpKind::ScaleFromAnchor:
        // Moves the point along its offset from the anchor, so a positive amount spreads points
        // outward from the anchor and a negative one draws them in.
        o.Dx += (p.X - anchor.X) * w;
        o.Dy += (p.Y - anchor.Y) * w;
        break;
      case WarpKind::PullToCentreX:
        o.Dx += (g - p.X) * w;
        break;
      case WarpKind::PushFromCentreX:
        o.Dx += (p.X - g) * w;
        break;
      case WarpKind::ScaleX:
        o.Dx += (p.X - anchor.X) * w;
        break;
      case WarpKind::ScaleY:
        o.Dy += (p.Y - anchor.Y) * w;
        break;
      case WarpKind::PullToY:
        o.Dy += (h - p.Y) * w;
        break;
      case WarpKind::Lift:
        o.Dy -= h * w;
        break;
      case WarpKind::PullToCentreXLift:
        o.Dx += (g - p.X) * w;
        o.Dy -= h * w;
        break;
    }
  }
}

std::optional<std::vector<MorphOffset>> MorphOffsets::Accumulate(std::span<const MeshPoint> points,
                                                                 const Parameters::ParameterBundle& b) {
  // Checked before Enabled, so too few points throws even when the bundle is disabled.
  if (points.size() < kRequiredPoints) {
    throw ArgumentError("points must have at least " + std::to_string(kRequiredPoints) + " entries; got " +
                        std::to_string(points.size()));
  }
  if (!b.Enabled) return std::nullopt;
  bool any = false;
  for (double v : b.ShapeSliders()) any = any || !(v == 0);  // NaN counts as set
  if (!any) return std::nullopt;

  const MeshPoint irisA = Mean5(points, kIrisA);
  const MeshPoint irisB = Mean5(points, kIrisB);
  const double e = Distance(irisA, irisB);
  // Near-coincident irises would make every radius tiny, so no offsets are produced.
  if (e <= 1e-4) return std::nullopt;

  // Plain indexing here relies on the earlier Mean5 calls, which already checked points up to 477,
  // above these indices.
  const double cx = (points[kBetweenEyes].X + (irisA.X + irisB.X) / 2) / 2;
  const double midY = (points[kBetweenEyes].Y + points[kChin].Y) / 2;
  std::vector<MorphOffset> offsets(kMeshPoints);

  if (b.FaceSlim != 0) {
    // Pulls every point towards cx by 0.14 * slider of its horizontal gap: with a slider of 1, a
    // point 100 px left of cx gets Dx += 14.
    for (size_t i = 0; i < kMeshPoints; ++i) offsets[i].Dx += b.FaceSlim * 0.14 * (cx - points[i].X);
  }

  // One region call per centre; anchor, g and h are 0 where the kind does not read them.
  auto region = [&](MeshPoint centre, double radius, double amount, WarpKind kind, MeshPoint anchor, double g,
                    double h) { RegionOffset(offsets, points, centre, radius, amount, kind, anchor, g, h); };
  // Centres are mesh indices and use a zero anchor, so this suits only kinds that read g or h.
  auto regions = [&](std::initializer_list<int32_t> centres, double radius, double amount, WarpKind kind,
                     double g, double h) {
    for (int32_t c : centres) region(points[static_cast<size_t>(c)], radius, amount, kind, {}, g, h);
  };

  // EyeEnlarge scales around irisB and EyeEnlargeRt scales around irisA.
  if (b.EyeEnlarge != 0) region(irisB, 0.68 * e, 1.5 * b.EyeEnlarge, WarpKind::ScaleFromAnchor, irisB, 0, 0);
  if (b.EyeEnlargeRt != 0) {
    region(irisA, 0.68 * e, 1.5 * b.EyeEnlargeRt, WarpKind::ScaleFromAnchor, irisA, 0, 0);
  }
  if (b.NoseWidth != 0) regions({kNoseTip}, 0.62 * e, 1.05 * b.NoseWidth, WarpKind::PullToCentreX, cx, 0);
  if (b.Chin != 0) regions({kChin}, 0.7 * e, 0.78 * b.Chin, WarpKind::PullToY, 0, midY);
  if (b.Cheek != 0) regions({280, 50}, 0.55 * e, 0.4 * b.Cheek, WarpKind::PullToCentreXLift, cx, 0.18 * e);
  if (b.JawWidth != 0) regions({397, 172}, 0.62 * e, 0.55 * b.JawWidth, WarpKind::PullToCentreX, cx, 0);
  if (b.JowlLift != 0) {
    regions({172, 136, 150, 149, 397, 365, 379, 378}, 0.42 * e, 0.6 * b.JowlLift, WarpKind::PullToCentreXLift,
            cx, 0.34 * e);
  }
  if (b.Cheekbone != 0) {
    // Each cheekbone centre gets two summed passes: a push away from cx and a lift of 0.32 * e.
    for (int32_t c : {345, 116}) {
      regions({c}, 0.55 * e, 0.9 * b.Cheekbone, WarpKind::PushFromCentreX, cx, 0);
      regions({c}, 0.55 * e, 0.9 * b.Cheekbone, WarpKind::Lift, 0, 0.32 * e);
    }
  }
  if (b.BrowLift != 0) regions({334, 105}, 0.55 * e, 1.6 * b.BrowLift, WarpKind::Lift, 0, 0.32 * e);
  if (b.NoseLength != 0) regions({kNoseTip}, 0.62 * e, 2.4 * b.NoseLength, WarpKind::Lift, 0, 0.34 * e);
  if (b.LipSize != 0 || b.LipLength != 0 || b.LipWidth != 0) {
    // The lip midpoint is computed only when at least one lip slider is set.
    const MeshPoint m{(points[kUpperLip].X + points[kLowerLip].X) / 2,
                      (points[kUpperLip].Y + points[kLowerLip].Y) / 2};
    if (b.LipSize != 0) region(m, 0.55 * e, 1.8 * b.LipSize, WarpKind::ScaleFromAnchor, m, 0, 0);
    if (b.LipLength != 0) region(m, 0.55 * e, 1.4 * b.LipLength, WarpKind::ScaleX, m, 0, 0);
    if (b.LipWidth != 0) region(m, 0.55 * e, 1.6 * b.LipWidth, WarpKind::ScaleY, m, 0, 0);
  }
  return offsets;
}

}  // namespace Quorvel::Core::Pipeline
