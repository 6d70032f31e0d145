#version 450
#extension GL_GOOGLE_include_directive : require
// Adds the (optionally broad-reduced) valley correction under the mask, the same amount to R, G and B.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, mask)
QUORVEL_READ_ONLY(1, float, corrS)
QUORVEL_READ_ONLY(2, float, corrB)
layout(std430, set = 0, binding = 3) buffer ImgBuf { float img[]; };

QUORVEL_PARAMETERS_BEGIN
  float gain;
  float broadK;
  int useBroad;
  int n;
  QUORVEL_WINDOW_FIELDS
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(j);
  if (j >= pc.n) return;
  const int i = QUORVEL_WINDOW_PIXEL(j);
  float c = QUORVEL_FLOAT(corrS, i);
  if (pc.useBroad != 0) c = max(0.0, c - QUORVEL_FLOAT(corrB, i) * pc.broadK);
  float add = (QUORVEL_FLOAT(mask, i) * c) * pc.gain;
  for (int ch = 0; ch < 3; ++ch) {
    float v = roundEven(img[3 * i + ch] + add);
    img[3 * i + ch] = v > 0.0 ? min(v, 255.0) : 0.0;
  }
}
