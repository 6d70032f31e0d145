#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/detect/FaceBox.h"
#include "core/detect/FaceDetection.h"

namespace Quorvel::Core::Detect {

struct MeshPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const MeshPoint&) const = default;
};

// Iris A: mean of landmarks 468..472; iris B: mean of 473..477.
struct IrisPair {
  MeshPoint A;
  MeshPoint B;
};

// The face-mesh model's crop and its 478 landmarks (x, y, depth in pixels of the square model input).
class FaceMeshDecode {
 public:
  static constexpr int32_t kPoints = 478;
  static constexpr int32_t kValues = kPoints * 3;  // 1434

  // A square of 1.5 times the larger box side around the box centre, cut by the frame (not re-squared).
  static MeshRect Roi(const FaceBox& box, int32_t width, int32_t height);
  // All 478 landmarks as fractions of the frame's width and height.
  static std::vector<MeshPoint> AllPoints(std::span<const float> landmarks, int32_t inputSize,
                                          const MeshRect& roi, int32_t width, int32_t height);
  // The two iris centres in frame pixels.
  static IrisPair Iris(std::span<const float> landmarks, int32_t inputSize, const MeshRect& roi);
};

}  // namespace Quorvel::Core::Detect
