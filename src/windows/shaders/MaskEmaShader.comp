#version 450
#extension GL_GOOGLE_include_directive : require
// Temporal blend of a mask with the previous one moved by (shiftX, shiftY) pixels, edges repeated.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, prev)
QUORVEL_READ_ONLY(1, float, current)
layout(std430, set = 0, binding = 2) writeonly buffer OutputBuffer { float outValues[]; };

QUORVEL_PARAMETERS_BEGIN
  int width;
  int height;
  float factor;
  int shiftX;
  int shiftY;
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.width * pc.height) return;
  const int x = i % pc.width;
  const int y = i / pc.width;
  const int sx = clamp(x - pc.shiftX, 0, pc.width - 1);
  const int sy = clamp(y - pc.shiftY, 0, pc.height - 1);
  outValues[i] =
      QUORVEL_FLOAT(current, i) * (1.0 - pc.factor) + QUORVEL_FLOAT(prev, sy * pc.width + sx) * pc.factor;
}
