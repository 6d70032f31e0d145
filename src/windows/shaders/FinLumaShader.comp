#version 450
#extension GL_GOOGLE_include_directive : require
// Luma of an RGB plane on the 0..255 scale.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, src)
layout(std430, set = 0, binding = 1) buffer LBuf { float L[]; };

QUORVEL_PARAMETERS_BEGIN
  int n;
  QUORVEL_WINDOW_FIELDS
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(j);
  if (j >= pc.n) return;
  const int i = QUORVEL_WINDOW_PIXEL(j);
  L[i] = (QUORVEL_FLOAT(src, 3 * i + 1) * 0.587 + QUORVEL_FLOAT(src, 3 * i) * 0.299) +
         QUORVEL_FLOAT(src, 3 * i + 2) * 0.114;
}
