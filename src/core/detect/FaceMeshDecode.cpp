/*
 * Maps face mesh landmarks from the mesh model's square input back onto the frame. Roi derives the
 * crop around a detector box. AllPoints and Iris then scale landmark pixels of an inputSize side
 * into that crop: AllPoints as fractions of the frame, Iris in frame pixels. Landmarks are read as
 * consecutive (x, y, depth) triples, depth unused here.
 */
#include "core/detect/FaceMeshDecode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/Exceptions.h"
#include "core/maths/MinMax.h"

namespace Quorvel::Core::Detect {

namespace {

using Maths::MaxOf;
using Maths::MinOf;

// Mean of the inclusive run of points first..last, in input pixels.
MeshPoint Mean(std::span<const float> landmarks, int32_t first, int32_t last) {
  double sx = 0, sy = 0;
  for (int32_t j = first; j <= last; ++j) {
    sx += static_cast<double>(landmarks[3 * static_cast<size_t>(j)]);
    sy += static_cast<double>(landmarks[3 * static_cast<size_t>(j) + 1]);
  }
  // The run is inclusive, so 468..472 averages 5 points.
  const double n = last - first + 1;
  return {sx / n, sy / n};
}

MeshPoint ToFrame(MeshPoint m, int32_t inputSize, const MeshRect& r) {
  // E.g. x 128 of a 256 input in a crop from x 100 to 300 lands at frame x 200.
  return {r.x0 + m.X / inputSize * (r.x1 - r.x0), r.y0 + m.Y / inputSize * (r.y1 - r.y0)};
}

}  // namespace

MeshRect FaceMeshDecode::Roi(const FaceBox& box, int32_t width, int32_t height) {
  const double W = width, H = height;
  const double cx = (box.XMin + box.XMax) * 0.5 * W;
  const double cy = (box.YMin + box.YMax) * 0.5 * H;
  // Half the side of a square 1.5 times the box's longer side in pixels; e.g. a 0.2 x 0.3 box on a
  // 1000x800 frame has sides 200 and 240, so half is 180.
  const double half = MaxOf((box.XMax - box.XMin) * W, (box.YMax - box.YMin) * H) * 1.5 * 0.5;
  // Clamped to the frame, so near an edge the crop is no longer square and x and y are later
  // scaled by its clipped width and height separately.
  return {MaxOf(cx - half, 0), MaxOf(cy - half, 0), MinOf(W, cx + half), MinOf(H, cy + half)};
}

std::vector<MeshPoint> FaceMeshDecode::AllPoints(std::span<const float> landmarks, int32_t inputSize,
                                                 const MeshRect& roi, int32_t width, int32_t height) {
  if (landmarks.size() < static_cast<size_t>(kValues)) {
    throw ArgumentError("landmarks must have at least " + std::to_string(kValues) + " elements, got " +
                        std::to_string(landmarks.size()));
  }
  const double bw = roi.x1 - roi.x0, bh = roi.y1 - roi.y0;
  std::vector<MeshPoint> points(kPoints);
  for (size_t i = 0; i < static_cast<size_t>(kPoints); ++i) {
    const double X = landmarks[3 * i], Y = landmarks[3 * i + 1];
    // Scaled into the crop, shifted to its corner, then divided by the frame size to give
    // fractions.
    points[i] = {(X / inputSize * bw + roi.x0) / width, (Y / inputSize * bh + roi.y0) / height};
  }
  return points;
}

IrisPair FaceMeshDecode::Iris(std::span<const float> landmarks, int32_t inputSize, const MeshRect& roi) {
  // Reads up to the y of point 477.
  constexpr size_t needed = 3 * 477 + 2;
  if (landmarks.size() < needed) {
    throw IndexOutOfRangeError("landmarks must have at least " + std::to_string(needed) + " elements, got " +
                               std::to_string(landmarks.size()));
  }
  return {ToFrame(Mean(landmarks, 468, 472), inputSize, roi),
          ToFrame(Mean(landmarks, 473, 477), inputSize, roi)};
}

}  // namespace Quorvel::Core::Detect
