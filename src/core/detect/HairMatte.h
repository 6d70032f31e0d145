#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/detect/FaceBox.h"

namespace Quorvel::Core::Detect {

// A square region of the frame: top-left corner and size as fractions of the frame's width and height.
struct HairCrop {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  bool operator==(const HairCrop&) const = default;
};

// The hair-matte model's crop, the mapping of its matte back to the frame, and the blend of a shifted
// previous mask with a new one.
class HairMatte {
 public:
  // A square of twice the larger box side (at most the frame's shorter side), times scale, kept inside
  // the frame; a scale above 1 extends it downward.
  static HairCrop HairRoi(const FaceBox& box, int32_t width, int32_t height, double scale);
  // A frame-normalised outSize x outSize mask: the nearest matte sample inside the crop, 0 outside (all 0
  // for a crop without width or height). Rows run in parallel.
  static std::vector<float> Remap(std::span<const float> matte, int32_t n, const HairCrop& crop,
                                  int32_t outSize);
  // Remap as the plain loop on the calling thread: the reference.
  static std::vector<float> RemapReference(std::span<const float> matte, int32_t n, const HairCrop& crop,
                                           int32_t outSize);
  // prev shifted by (dx, dy) with repeated edges, blended as prev*alpha + current*(1 - alpha).
  // Rows run in parallel.
  static std::vector<float> EmaMotionComp(std::span<const float> prev, std::span<const float> current,
                                          int32_t n, float alpha, int32_t dx, int32_t dy);
  // EmaMotionComp as the plain loop on the calling thread: the reference.
  static std::vector<float> EmaMotionCompReference(std::span<const float> prev,
                                                   std::span<const float> current, int32_t n, float alpha,
                                                   int32_t dx, int32_t dy);
};

}  // namespace Quorvel::Core::Detect
