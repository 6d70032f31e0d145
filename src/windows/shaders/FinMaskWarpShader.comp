#version 450
#extension GL_GOOGLE_include_directive : require
// Carries the canonical face mask into the frame (or a rectangle of it), quantised to multiples of 1/255.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, canon)
layout(std430, set = 0, binding = 1) writeonly buffer MaskBuf { float mask[]; };

QUORVEL_PARAMETERS_BEGIN
  int dim;
  int W;
  int H;
  float a;
  float b;
  float c;
  float d;
  float tx;
  float ty;
  int n;
  QUORVEL_WINDOW_FIELDS
QUORVEL_PARAMETERS_END

// One 8-bit tap; points outside the canonical square count as 0, so the mask stops at the square's
// border instead of repeating its edge rows across the frame.
float Tap(int x, int y) {
  if (x < 0 || y < 0 || x >= pc.dim || y >= pc.dim) return 0.0;
  float t = roundEven(QUORVEL_FLOAT(canon, pc.dim * y + x) * 255.0);
  return t > 0.0 ? min(t, 255.0) : 0.0;
}

void main() {
  QUORVEL_ELEMENT_OR_RETURN(j);
  if (j >= pc.n) return;
  const int x = pc.winX0 + j % pc.winW;
  const int y = pc.winY0 + j / pc.winW;
  const int i = y * pc.W + x;
  float sx = (pc.b * float(y) + pc.a * float(x)) + pc.tx;
  float sy = (pc.d * float(y) + pc.c * float(x)) + pc.ty;
  float v = 0.0;
  if (sx > -1.0 && sx < float(pc.dim) && sy > -1.0 && sy < float(pc.dim)) {
    int x0 = int(floor(sx));
    int y0 = int(floor(sy));
    float fx = sx - float(x0);
    float fy = sy - float(y0);
    v = (1.0 - fy) * (1.0 - fx) * Tap(x0, y0) + (1.0 - fy) * fx * Tap(x0 + 1, y0) +
        (Tap(x0, y0 + 1) * (1.0 - fx) + Tap(x0 + 1, y0 + 1) * fx) * fy;
  }
  float r = roundEven(v);
  mask[i] = (r > 0.0 ? min(r, 255.0) : 0.0) * 0.003921569;
}
