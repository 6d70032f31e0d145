#version 450
#extension GL_GOOGLE_include_directive : require
// Depth of a luma valley (blurred luma above the pixel's luma), capped and faded out in dark pixels.
#include "ShaderFrame.glsl"

layout(std430, set = 0, binding = 0) buffer LBuf { float L[]; };
layout(std430, set = 0, binding = 1) buffer LbBuf { float Lb[]; };
layout(std430, set = 0, binding = 2) buffer CorrBuf { float corr[]; };

QUORVEL_PARAMETERS_BEGIN
  float cap;
  float darkFloor;
  float invRange;
  int n;
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.n) return;
  corr[i] = min(max(Lb[i] - L[i], 0.0), pc.cap) * min(max((L[i] - pc.darkFloor) * pc.invRange, 0.0), 1.0);
}
