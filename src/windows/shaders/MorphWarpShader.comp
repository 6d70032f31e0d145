#version 450
#extension GL_GOOGLE_include_directive : require
// Backward warp of an RGB image by a displacement field of mapW x mapH cells (dx, dy interleaved,
// frame-normalised): each output pixel samples src where its content came from. Both samplers clamp their
// taps into the grid and leave the fractions unclamped. Only the pixels of the window are warped, and src
// holds only the part of the W x H frame that their samples can reach.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, field)
// The source part and the output are packed pixels.
QUORVEL_READ_ONLY(1, uint, src)
layout(std430, set = 0, binding = 2) writeonly buffer OutputBuffer { uint outPixels[]; };
float Field(int i) { return QUORVEL_FLOAT(field, i); }

QUORVEL_PARAMETERS_BEGIN
  int mapW;
  int mapH;
  int W;
  int H;
  int winX0;
  int winY0;
  int winW;
  int winH;
  int srcX0;
  int srcY0;
  int srcW;
  int srcH;
QUORVEL_PARAMETERS_END

// A frame pixel's value in src; the clamp into src's part only keeps the read inside the buffer.
vec3 Source(int x, int y) {
  const int sx = clamp(x - pc.srcX0, 0, pc.srcW - 1);
  const int sy = clamp(y - pc.srcY0, 0, pc.srcH - 1);
  return Levels(QUORVEL_WORD(src, pc.srcW * sy + sx));
}

// Beyond one cell outside the grid both taps sit on the edge, so limiting the coordinate there changes
// nothing; it keeps huge values away from the integer conversion.
float Limit(float v, int n) { return min(max(v, -2.0), float(n) + 1.0); }

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.winW * pc.winH) return;
  const int x = pc.winX0 + i % pc.winW;
  const int y = pc.winY0 + i / pc.winW;
  const float u = (float(x) + 0.5) / float(pc.W);
  const float v = (float(y) + 0.5) / float(pc.H);

  const float gx = Limit(float(pc.mapW) * u - 0.5, pc.mapW);
  const float gy = Limit(float(pc.mapH) * v - 0.5, pc.mapH);
  const float gx0 = floor(gx);
  const float gy0 = floor(gy);
  const float tx = gx - gx0;
  const float ty = gy - gy0;
  const int c0 = clamp(int(gx0), 0, pc.mapW - 1);
  const int c1 = clamp(int(gx0) + 1, 0, pc.mapW - 1);
  const int r0 = clamp(int(gy0), 0, pc.mapH - 1);
  const int r1 = clamp(int(gy0) + 1, 0, pc.mapH - 1);
  const float w00 = (1.0 - ty) * (1.0 - tx);
  const float w10 = (1.0 - ty) * tx;
  const float w01 = (1.0 - tx) * ty;
  const float w11 = ty * tx;
  const int i00 = 2 * (pc.mapW * r0 + c0);
  const int i10 = 2 * (pc.mapW * r0 + c1);
  const int i01 = 2 * (pc.mapW * r1 + c0);
  const int i11 = 2 * (pc.mapW * r1 + c1);
  const float du = Field(i00) * w00 + Field(i10) * w10 + Field(i01) * w01 + Field(i11) * w11;
  const float dv = Field(i00 + 1) * w00 + Field(i10 + 1) * w10 + Field(i01 + 1) * w01 + Field(i11 + 1) * w11;

  const float sx = Limit(float(pc.W) * (u - du) - 0.5, pc.W);
  const float sy = Limit(float(pc.H) * (v - dv) - 0.5, pc.H);
  const float sx0 = floor(sx);
  const float sy0 = floor(sy);
  const float fx = sx - sx0;
  const float fy = sy - sy0;
  const int x0 = clamp(int(sx0), 0, pc.W - 1);
  const int x1 = clamp(int(sx0) + 1, 0, pc.W - 1);
  const int y0 = clamp(int(sy0), 0, pc.H - 1);
  const int y1 = clamp(int(sy0) + 1, 0, pc.H - 1);
  const vec3 p00 = Source(x0, y0);
  const vec3 p10 = Source(x1, y0);
  const vec3 p01 = Source(x0, y1);
  const vec3 p11 = Source(x1, y1);
  const vec3 value = (1.0 - fy) * (1.0 - fx) * p00 + (1.0 - fy) * fx * p10 + (p01 * (1.0 - fx) + p11 * fx) * fy;
  outPixels[i] = PackLevels(value);
}
