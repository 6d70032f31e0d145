#pragma once
#include <cstddef>
#include <string>

namespace Quorvel::Core::Detect {

// Detector box; edges are fractions of the height and width of the image they refer to.
struct FaceBox {
  double YMin = 0;
  double XMin = 0;
  double YMax = 0;
  double XMax = 0;
  double Score = 0;

  // NaN equals NaN and +0 equals -0.
  bool operator==(const FaceBox& other) const;
  size_t Hash() const;
  std::string ToString() const;
};

struct FaceBoxHash {
  size_t operator()(const FaceBox& b) const { return b.Hash(); }
};

}  // namespace Quorvel::Core::Detect
