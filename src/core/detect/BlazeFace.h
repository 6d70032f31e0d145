#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/detect/FaceBox.h"

namespace Quorvel::Core::Detect {

// {x centre, y centre, width, height} as fractions of the detector input's side.
using Anchor = std::array<float, 4>;

// Decoding of the 128x128 face detector: one score logit and sixteen regression values per anchor.
class BlazeFace {
 public:
  static constexpr int32_t kInputSize = 128;
  static constexpr int32_t kAnchorCount = 896;
  static constexpr int32_t kRegressorsPerAnchor = 16;

  // 16x16 cells with 2 anchors each (0..511), then 8x8 cells with 6 each (512..895), rows top first.
  static std::vector<Anchor> GenerateAnchors();
  // Logit clamped to [-100, 100] first; NaN stays NaN.
  static double Sigmoid(double x);
  static double Iou(const FaceBox& a, const FaceBox& b);
  // Boxes whose score is strictly above scoreThreshold, highest first, each dropped when it overlaps a box
  // kept before it by iouThreshold or more. Edges are fractions of the detector input, not clamped.
  static std::vector<FaceBox> Decode(std::span<const float> regressors, std::span<const float> classificators,
                                     std::span<const Anchor> anchors, double scoreThreshold,
                                     double iouThreshold);
};

// Negative when a's score is higher than b's; NaN scores rank below every number and equal each other.
int CompareByScoreDescending(const FaceBox& a, const FaceBox& b);

}  // namespace Quorvel::Core::Detect
