#pragma once
// Face anchors for the stage tests and benchmarks, without a detector.
#include <vector>

#include "core/detect/FaceAnchors.h"

namespace QuorvelTest {

// A face of eye distance s with its irises at (cx -+ s/2, cy), mouth and nose below them (frame fractions).
inline Quorvel::Core::Detect::FaceAnchors FaceAt(double cx, double cy, double s) {
  Quorvel::Core::Detect::FaceAnchors a;
  a.IrisAX = cx - s / 2;
  a.IrisBX = cx + s / 2;
  a.IrisAY = a.IrisBY = cy;
  a.NoseTipX = cx;
  a.NoseTipY = cy + 0.5 * s;
  a.MouthCornerAX = cx - 0.3 * s;
  a.MouthCornerBX = cx + 0.3 * s;
  a.MouthCornerAY = a.MouthCornerBY = cy + 0.9 * s;
  a.EyeMidX = cx;
  a.EyeTopY = cy - 0.55 * s;
  a.EyeDist = s;
  a.MouthMinX = cx - 0.3 * s;
  a.MouthMaxX = cx + 0.3 * s;
  a.MouthMinY = cy + 0.8 * s;
  a.MouthMaxY = cy + 1.0 * s;
  a.Valid = true;
  return a;
}

// A face-mesh output (478 points of x, y, z in 256x256 crop pixels): points spread over the crop on a grid,
// the two iris rings 64 crop pixels apart on one row.
inline std::vector<float> GridMeshValues() {
  std::vector<float> values(1434, 0.0f);
  for (int i = 0; i < 478; ++i) {
    values[i * 3] = float(40 + (i % 22) * 8);
    values[i * 3 + 1] = float(40 + (i / 22) * 8);
  }
  for (int i = 468; i < 478; ++i) {
    values[i * 3] = i < 473 ? 96.0f : 160.0f;
    values[i * 3 + 1] = 120.0f;
  }
  return values;
}

}  // namespace QuorvelTest
