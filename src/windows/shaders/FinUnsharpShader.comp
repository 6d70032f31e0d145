#version 450
#extension GL_GOOGLE_include_directive : require
// Unsharp mask under the face mask; a negative k softens.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, blurred)
QUORVEL_READ_ONLY(1, float, mask)
layout(std430, set = 0, binding = 2) buffer ImgBuf { float img[]; };

QUORVEL_PARAMETERS_BEGIN
  float k;
  int n;
  QUORVEL_WINDOW_FIELDS
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(j);
  if (j >= pc.n) return;
  const int i = QUORVEL_WINDOW_PIXEL(j);
  float km = pc.k * QUORVEL_FLOAT(mask, i);
  for (int ch = 0; ch < 3; ++ch) {
    float v = img[3 * i + ch];
    float r = roundEven(km * (v - QUORVEL_FLOAT(blurred, 3 * i + ch)) + v);
    img[3 * i + ch] = r > 0.0 ? min(r, 255.0) : 0.0;
  }
}
