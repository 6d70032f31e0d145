#pragma once
#include <memory>
#include <vector>

#include "core/detect/FaceBox.h"

namespace Quorvel::Core::Detect {

// Mesh crop rectangle in frame pixels.
struct MeshRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const MeshRect&) const = default;
};

// What the detection stage found in one frame. Copies share the box list and the mesh.
struct FaceDetection {
  std::shared_ptr<const std::vector<FaceBox>> Boxes = std::make_shared<const std::vector<FaceBox>>();
  // 1434 values: 478 points x (x, y, depth) in pixels of the 256x256 mesh crop; null when there is none.
  std::shared_ptr<const std::vector<float>> Mesh;
  MeshRect MeshRoi;

  bool HasMesh() const { return Mesh != nullptr; }
  static FaceDetection Empty() { return FaceDetection{}; }
};

}  // namespace Quorvel::Core::Detect
