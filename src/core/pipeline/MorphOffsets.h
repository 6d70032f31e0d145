#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/detect/FaceMeshDecode.h"
#include "core/parameters/ParameterBundle.h"

namespace Quorvel::Core::Pipeline {

using Detect::MeshPoint;

// How a reshaping region moves the points inside it (w is the point's region weight).
enum class WarpKind : int32_t {
  ScaleFromAnchor = 0,    // d += (p - anchor) w
  PullToCentreX = 1,      // dx += (g - p.x) w
  PushFromCentreX = 2,    // dx += (p.x - g) w
  ScaleX = 3,             // dx += (p.x - anchor.x) w
  ScaleY = 4,             // dy += (p.y - anchor.y) w
  PullToY = 5,            // dy += (h - p.y) w
  Lift = 6,               // dy -= h w
  PullToCentreXLift = 7,  // PullToCentreX and Lift together
};

// Forward displacement of one face-mesh point, frame-normalised: its content moves by (Dx, Dy).
struct MorphOffset {
  double Dx = 0;
  double Dy = 0;
  bool operator==(const MorphOffset&) const = default;
};

// The fourteen face-shape sliders turned into one displacement per face-mesh point. Points are
// frame-normalised; 468..472 and 473..477 are the two iris rings.
class MorphOffsets {
 public:
  static constexpr int32_t kMeshPoints = 468;
  static constexpr int32_t kRequiredPoints = 478;

  struct FaceGeometry {
    double EyeDistance = 0;
    double CentreX = 0;
    double ChinY = 0;
  };

  // 468 offsets, or none when the bundle is disabled, no shape slider is set or the irises coincide.
  static std::optional<std::vector<MorphOffset>> Accumulate(std::span<const MeshPoint> points,
                                                            const Parameters::ParameterBundle& bundle);
  // Eye distance, face centre line and chin height (point 152); the eye distance is not checked.
  static FaceGeometry Geometry(std::span<const MeshPoint> points);
  // Adds one region's displacements into offsets: points closer to centre than radius move with the
  // smoothstep weight of their distance, amount at the centre and 0 at the rim.
  static void RegionOffset(std::span<MorphOffset> offsets, std::span<const MeshPoint> points,
                           MeshPoint centre, double radius, double amount, WarpKind kind, MeshPoint anchor,
                           double g, double h);
  // The mean of points start..start+4.
  static MeshPoint Mean5(std::span<const MeshPoint> points, int32_t start);
};

}  // namespace Quorvel::Core::Pipeline
