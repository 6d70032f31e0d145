#version 450
#extension GL_GOOGLE_include_directive : require
// Puts the de-aged canonical face back into the frame: samples the de-aged and aligned canonical images
// and the 8-bit canonical mask through the frame-to-canonical transform and adds the masked residual.
#include "ShaderFrame.glsl"

// The frame, the two faces and the output are packed pixels; the mask is one float level per pixel.
QUORVEL_READ_ONLY(0, uint, frame)
QUORVEL_READ_ONLY(1, uint, deaged)
QUORVEL_READ_ONLY(2, uint, aligned)
QUORVEL_READ_ONLY(3, float, maskB)
layout(std430, set = 0, binding = 4) writeonly buffer OutputBuf { uint outputs[]; };
float MaskB(int i) { return QUORVEL_FLOAT(maskB, i); }
vec3 Aligned(int i) { return Levels(QUORVEL_WORD(aligned, i)); }
vec3 Deaged(int i) { return Levels(QUORVEL_WORD(deaged, i)); }
vec3 Frame(int i) { return Levels(QUORVEL_WORD(frame, i)); }

QUORVEL_PARAMETERS_BEGIN
  int W;
  int H;
  int dim;
  float a;
  float b;
  float c;
  float d;
  float tx;
  float ty;
  float biasR;
  float biasG;
  float biasB;
  float amount;
  int x0;
  int y0;
  int rw;
QUORVEL_PARAMETERS_END

float ClampF(float v, float lo, float hi) { return min(max(v, lo), hi); }

// NaN goes to 0, so no undefined value reaches floor() and the index arithmetic.
float ClampCoord(float v, float hi) { return v > 0.0 ? min(v, hi) : 0.0; }

// Mask tap that counts points outside the canonical square as 0.
float MaskTap(int x, int y) {
  if (x < 0 || y < 0 || x >= pc.dim || y >= pc.dim) return 0.0;
  return MaskB(pc.dim * y + x);
}

void main() {
  // Element j of the dispatch is pixel j of the rectangle of rw columns from (x0, y0).
  QUORVEL_ELEMENT_OR_RETURN(j);
  int x = pc.x0 + j % pc.rw;
  int y = pc.y0 + j / pc.rw;
  if (x >= pc.W || y >= pc.H) return;
  int i = y * pc.W + x;
  float fxp = float(x);
  float fyp = float(y);
  float rawX = (pc.b * fyp + pc.a * fxp) + pc.tx;
  float rawY = (pc.d * fyp + pc.c * fxp) + pc.ty;

  // The mask: bilinear over taps that read 0 outside the square, so it stops at the square's border
  // instead of repeating its edge rows across the frame.
  float m = 0.0;
  if (rawX > -1.0 && rawX < float(pc.dim) && rawY > -1.0 && rawY < float(pc.dim)) {
    int mx0 = int(floor(rawX));
    int my0 = int(floor(rawY));
    float mfx = rawX - float(mx0);
    float mfy = rawY - float(my0);
    float q00 = MaskTap(mx0, my0);
    float q10 = MaskTap(mx0 + 1, my0);
    float q01 = MaskTap(mx0, my0 + 1);
    float q11 = MaskTap(mx0 + 1, my0 + 1);
    m = ((q00 * ((1.0 - mfy) * (1.0 - mfx)) + q10 * ((1.0 - mfy) * mfx)) + q01 * ((1.0 - mfx) * mfy)) +
        q11 * (mfy * mfx);
  }
  m = roundEven(ClampF(m, 0.0, 255.0));
  float s = (m * 0.003921569) * pc.amount;

  // The face images: clamped coordinates.
  float hi = float(pc.dim - 1);
  float sx = ClampCoord(rawX, hi);
  float sy = ClampCoord(rawY, hi);
  int x0 = clamp(int(floor(sx)), 0, pc.dim - 1);
  int y0 = clamp(int(floor(sy)), 0, pc.dim - 1);
  int x1 = min(x0 + 1, pc.dim - 1);
  int y1 = min(y0 + 1, pc.dim - 1);
  float fx = sx - float(x0);
  float fy = sy - float(y0);
  float w00 = (1.0 - fy) * (1.0 - fx);
  float w10 = (1.0 - fy) * fx;
  float w01 = (1.0 - fx) * fy;
  float w11 = fy * fx;
  int i00 = pc.dim * y0 + x0;
  int i10 = pc.dim * y0 + x1;
  int i01 = pc.dim * y1 + x0;
  int i11 = pc.dim * y1 + x1;

  vec3 dv = ((Deaged(i00) * w00 + Deaged(i10) * w10) + Deaged(i01) * w01) + Deaged(i11) * w11;
  vec3 av = ((Aligned(i00) * w00 + Aligned(i10) * w10) + Aligned(i01) * w01) + Aligned(i11) * w11;
  vec3 D = roundEven(min(max(dv, vec3(0.0)), vec3(255.0)));
  vec3 A = roundEven(min(max(av, vec3(0.0)), vec3(255.0)));
  vec3 bias = vec3(pc.biasR, pc.biasG, pc.biasB);
  outputs[i] = PackLevels(Frame(i) + s * ((D - A) - bias));
}
