#pragma once

namespace Quorvel::Core::Detect {

// Landmark-derived points for relighting, as fractions of the frame's width and height. The invalid
// value has every field 0.
struct FaceAnchors {
  double IrisBX = 0, IrisBY = 0;                // centroid of landmarks 473..477
  double IrisAX = 0, IrisAY = 0;                // centroid of landmarks 468..472
  double NoseTipX = 0, NoseTipY = 0;            // landmark 4
  double MouthCornerAX = 0, MouthCornerAY = 0;  // landmark 61
  double MouthCornerBX = 0, MouthCornerBY = 0;  // landmark 291
  double EyeMidX = 0;
  double EyeTopY = 0;  // 0.55 eye distances above the higher iris
  double EyeDist = 0;
  double MouthMinX = 0, MouthMinY = 0;  // box of landmarks 78, 308, 13, 14
  double MouthMaxX = 0, MouthMaxY = 0;
  bool Valid = false;
};

}  // namespace Quorvel::Core::Detect
