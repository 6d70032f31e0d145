#version 450
#extension GL_GOOGLE_include_directive : require
// Depth of a luma valley (blurred luma above the pixel's luma), capped and faded out in dark pixels.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, L)
QUORVEL_READ_ONLY(1, float, Lb)
layout(std430, set = 0, binding = 2) buffer CorrBuf { float corr[]; };

QUORVEL_PARAMETERS_BEGIN
  float cap;
  float darkFloor;
  float invRange;
  int n;
  QUORVEL_WINDOW_FIELDS
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(j);
  if (j >= pc.n) return;
  const int i = QUORVEL_WINDOW_PIXEL(j);
  const float l = QUORVEL_FLOAT(L, i);
  corr[i] =
      min(max(QUORVEL_FLOAT(Lb, i) - l, 0.0), pc.cap) * min(max((l - pc.darkFloor) * pc.invRange, 0.0), 1.0);
}
