/*
 * Turns the face mesh's 478 landmarks into frame-fraction anchors. These are the iris centres, the
 * nose tip, the mouth corners, a mouth bounding box, the eye midpoint, the iris distance and a
 * line above the eyes.
 */
#include "core/detect/LandmarkData.h"

#include <cmath>
#include <limits>

#include "core/detect/FaceMeshDecode.h"
#include "core/maths/MinMax.h"

namespace Quorvel::Core::Detect {

FaceAnchors LandmarkData::Decode(std::span<const float> landmarks, int32_t inputSize, const MeshRect& crop,
                                 int32_t width, int32_t height) {
  // Values past 1434 are ignored. A short mesh or any size that is not positive returns default
  // anchors, because Valid is set only at the end.
  if (landmarks.size() < static_cast<size_t>(FaceMeshDecode::kValues) || inputSize <= 0 || width <= 0 ||
      height <= 0) {
    return {};
  }
  auto point = [&](size_t i) {
    // Each landmark holds x, y and depth. x is scaled from the inputSize square onto the crop,
    // offset by crop.x0, then divided by the frame width; 96 of 192 in a crop from 100 to 300 of a
    // 1000-wide frame gives 0.3.
    const double x =
        (landmarks[3 * i] / static_cast<double>(inputSize) * (crop.x1 - crop.x0) + crop.x0) / width;
    const double y =
        (landmarks[3 * i + 1] / static_cast<double>(inputSize) * (crop.y1 - crop.y0) + crop.y0) / height;
    return MeshPoint{x, y};
  };
  auto centroid = [&](size_t first, size_t last) {
    double sx = 0, sy = 0;
    for (size_t i = first; i <= last; ++i) {
      const MeshPoint p = point(i);
      sx += p.X;
      sy += p.Y;
    }
    const double n = static_cast<double>(last - first + 1);
    return MeshPoint{sx / n, sy / n};
  };

  FaceAnchors a;
  const MeshPoint irisB = centroid(473, 477), irisA = centroid(468, 472);
  a.IrisBX = irisB.X, a.IrisBY = irisB.Y;
  a.IrisAX = irisA.X, a.IrisAY = irisA.Y;
  const MeshPoint nose = point(4), cornerA = point(61), cornerB = point(291);
  a.NoseTipX = nose.X, a.NoseTipY = nose.Y;
  a.MouthCornerAX = cornerA.X, a.MouthCornerAY = cornerA.Y;
  a.MouthCornerBX = cornerB.X, a.MouthCornerBY = cornerB.Y;
  a.EyeMidX = (a.IrisBX + a.IrisAX) * 0.5;
  const double dx = a.IrisBX - a.IrisAX, dy = a.IrisBY - a.IrisAY;
  a.EyeDist = std::sqrt(dx * dx + dy * dy);
  // Smaller Y is higher, so this line sits 0.55 iris distances above the higher iris.
  a.EyeTopY = Maths::MinOf(a.IrisBY, a.IrisAY) - 0.55 * a.EyeDist;

  constexpr double big = std::numeric_limits<double>::max();
  // Starting the bounds at the extremes lets the first of the four points set all of them.
  a.MouthMinX = big, a.MouthMinY = big, a.MouthMaxX = -big, a.MouthMaxY = -big;
  for (size_t i : {78, 308, 13, 14}) {
    const MeshPoint p = point(i);
    if (p.X < a.MouthMinX) a.MouthMinX = p.X;
    if (p.Y < a.MouthMinY) a.MouthMinY = p.Y;
    if (p.X > a.MouthMaxX) a.MouthMaxX = p.X;
    if (p.Y > a.MouthMaxY) a.MouthMaxY = p.Y;
  }
  a.Valid = true;
  return a;
}

}  // namespace Quorvel::Core::Detect
