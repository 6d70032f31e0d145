#version 450
#extension GL_GOOGLE_include_directive : require
// Unsharp mask under the face mask; a negative k softens.
#include "ShaderFrame.glsl"

layout(std430, set = 0, binding = 0) buffer ImgBuf { float img[]; };
layout(std430, set = 0, binding = 1) buffer BlurBuf { float blurred[]; };
layout(std430, set = 0, binding = 2) buffer MaskBuf { float mask[]; };

QUORVEL_PARAMETERS_BEGIN
  float k;
  int n;
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.n) return;
  float km = pc.k * mask[i];
  for (int ch = 0; ch < 3; ++ch) {
    float v = img[3 * i + ch];
    float r = roundEven(km * (v - blurred[3 * i + ch]) + v);
    img[3 * i + ch] = r > 0.0 ? min(r, 255.0) : 0.0;
  }
}
