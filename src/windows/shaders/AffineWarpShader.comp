#version 450
#extension GL_GOOGLE_include_directive : require
// Affine resampling of an RGB image: output pixel (x, y) is the bilinear sample of src at
// (a x + b y + tx, c x + d y + ty), the point clamped into the image. Pixels in and out are packed words.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, uint, src)
layout(std430, set = 0, binding = 1) writeonly buffer OutputBuffer { uint outPixels[]; };

QUORVEL_PARAMETERS_BEGIN
  int srcW;
  int srcH;
  int dstW;
  int dstH;
  float a;
  float b;
  float c;
  float d;
  float tx;
  float ty;
QUORVEL_PARAMETERS_END

vec3 Pixel(int x, int y) { return Levels(QUORVEL_WORD(src, pc.srcW * y + x)); }

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.dstW * pc.dstH) return;
  const int x = i % pc.dstW;
  const int y = i / pc.dstW;
  float sx = (pc.b * float(y) + pc.a * float(x)) + pc.tx;
  float sy = (pc.d * float(y) + pc.c * float(x)) + pc.ty;
  sx = min(max(sx, 0.0), float(pc.srcW - 1));
  sy = min(max(sy, 0.0), float(pc.srcH - 1));
  // The integer clamps change nothing for real coordinates; they keep a point that is not a number inside
  // the image.
  const int x0 = clamp(int(floor(sx)), 0, pc.srcW - 1);
  const int y0 = clamp(int(floor(sy)), 0, pc.srcH - 1);
  const int x1 = min(x0 + 1, pc.srcW - 1);
  const int y1 = min(y0 + 1, pc.srcH - 1);
  const float fx = sx - float(x0);
  const float fy = sy - float(y0);
  const vec3 v = (1.0 - fy) * (1.0 - fx) * Pixel(x0, y0) + (1.0 - fy) * fx * Pixel(x1, y0) +
                 (Pixel(x0, y1) * (1.0 - fx) + Pixel(x1, y1) * fx) * fy;
  outPixels[i] = PackLevels(v);
}
