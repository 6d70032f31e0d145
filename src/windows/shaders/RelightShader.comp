#version 450
#extension GL_GOOGLE_include_directive : require
// Per-pixel relight: face treatments, colour grade and hair tone, from the 78-value parameter array. The
// first winCount elements are the pixels of a window of the frame (winW wide, from (x0, y0)), row by row;
// the elements after them are grey levels that take the grade alone, as every pixel outside the window does.
#include "ShaderFrame.glsl"

// Pixels in and out are packed words.
QUORVEL_READ_ONLY(0, uint, src)
QUORVEL_READ_ONLY(1, float, hair)
QUORVEL_READ_ONLY(2, float, skin)
QUORVEL_READ_ONLY(3, float, u)
layout(std430, set = 0, binding = 4) writeonly buffer OutputBuf { uint outputs[]; };
float Skin(int i) { return QUORVEL_FLOAT(skin, i); }
float Hair(int i) { return QUORVEL_FLOAT(hair, i); }
float U(int i) { return QUORVEL_FLOAT(u, i); }

QUORVEL_PARAMETERS_BEGIN
  int W;
  int H;
  int hairDim;
  int skinDim;
  int x0;
  int y0;
  int winW;
  int winCount;
QUORVEL_PARAMETERS_END

float Sat01(float v) { return min(max(v, 0.0), 1.0); }
vec3 Sat01(vec3 v) { return min(max(v, vec3(0.0)), vec3(1.0)); }

float Luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

float SmoothEdge(float e0, float e1, float x) {
  float t = Sat01((x - e0) * (1.0 / (e1 - e0)));
  return t * t * (3.0 - 2.0 * t);
}

float Ellipse(vec2 pos, float cx, float cy, float rx, float ry) {
  float dx = (pos.x - cx) / rx;
  float dy = (pos.y - cy) / ry;
  float t = Sat01(1.0 - sqrt(dx * dx + dy * dy));
  return t * t * (3.0 - 2.0 * t);
}

// Saturation as range over maximum, 0 for a maximum at or below the threshold.
float Saturation(vec3 c, float threshold) {
  float mx = max(max(c.r, c.g), c.b);
  float mn = min(min(c.r, c.g), c.b);
  return mx > threshold ? (mx - mn) / mx : 0.0;
}

vec3 Rgb2Hsv(vec3 c) {
  float mx = max(max(c.r, c.g), c.b);
  float mn = min(min(c.r, c.g), c.b);
  float d = mx - mn;
  float s = mx > 1e-10 ? d / mx : 0.0;
  float h;
  if (d < 1e-10) {
    h = 0.0;
  } else if (mx == c.r) {
    h = (c.g - c.b) / d;
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2.0;
  } else {
    h = (c.r - c.g) / d + 4.0;
  }
  h = h / 6.0;
  if (h < 0.0) h += 1.0;
  return vec3(h, s, mx);
}

vec3 Hsv2Rgb(float h, float s, float v) {
  if (s <= 1e-10) return vec3(v);
  h = h - floor(h);
  float h6 = 6.0 * h;
  float fi = floor(h6);
  float f = h6 - fi;
  float pp = v * (1.0 - s);
  float q = v * (1.0 - s * f);
  float t = v * (1.0 - s * (1.0 - f));
  int i = int(fi);
  if (i == 0) return vec3(v, t, pp);
  if (i == 1) return vec3(q, v, pp);
  if (i == 2) return vec3(pp, v, t);
  if (i == 3) return vec3(pp, q, v);
  if (i == 4) return vec3(t, pp, v);
  return vec3(v, pp, q);
}

// Moves the pixel's saturation and value from the under-eye means to the cheek means, in the cheek's hue.
vec3 UnderEyeRetone(vec3 c, float k, int stats) {
  vec3 hsv = Rgb2Hsv(c);
  float hue = Sat01(Rgb2Hsv(vec3(U(stats + 6), U(stats + 7), U(stats + 8)) + vec3(0.5)).x);
  float s = Sat01((hsv.y - U(stats + 1)) * (1.0 - k) + U(stats + 4));
  float v = Sat01((hsv.z - U(stats + 2)) * (1.0 - k) + U(stats + 5));
  return Hsv2Rgb(hue, s, v);
}

// Bilinear sample of an n x n frame-covering mask at a normalised point; taps clamped, fractions not.
float SampleHair(vec2 pos) {
  int n = pc.hairDim;
  float fx = float(n) * pos.x - 0.5;
  float fy = float(n) * pos.y - 0.5;
  float x0f = floor(fx);
  float y0f = floor(fy);
  float tx = fx - x0f;
  float ty = fy - y0f;
  int x0 = int(x0f);
  int y0 = int(y0f);
  int xa = clamp(x0, 0, n - 1), xb = clamp(x0 + 1, 0, n - 1);
  int ya = clamp(y0, 0, n - 1), yb = clamp(y0 + 1, 0, n - 1);
  return Hair(ya * n + xa) * ((1.0 - ty) * (1.0 - tx)) + Hair(ya * n + xb) * ((1.0 - ty) * tx) +
         Hair(yb * n + xa) * ((1.0 - tx) * ty) + Hair(yb * n + xb) * (ty * tx);
}

float SampleSkin(vec2 pos) {
  int n = pc.skinDim;
  float fx = float(n) * pos.x - 0.5;
  float fy = float(n) * pos.y - 0.5;
  float x0f = floor(fx);
  float y0f = floor(fy);
  float tx = fx - x0f;
  float ty = fy - y0f;
  int x0 = int(x0f);
  int y0 = int(y0f);
  int xa = clamp(x0, 0, n - 1), xb = clamp(x0 + 1, 0, n - 1);
  int ya = clamp(y0, 0, n - 1), yb = clamp(y0 + 1, 0, n - 1);
  return Skin(ya * n + xa) * ((1.0 - ty) * (1.0 - tx)) + Skin(ya * n + xb) * ((1.0 - ty) * tx) +
         Skin(yb * n + xa) * ((1.0 - tx) * ty) + Skin(yb * n + xb) * (ty * tx);
}

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  bool inWindow = i < pc.winCount;
  int x = inWindow ? pc.x0 + i % pc.winW : 0;
  int y = inWindow ? pc.y0 + i / pc.winW : 0;
  vec2 pos = vec2((float(x) + 0.5) / float(pc.W), (float(y) + 0.5) / float(pc.H));
  vec3 c = Levels(QUORVEL_WORD(src, i)) * 0.003921569;

  if (inWindow && U(0) > 0.5) {
    // Under-eye retone, eye B then eye A (statistics at 60 and 69).
    float k = U(18) * U(7);
    float wB = Sat01(Ellipse(pos, U(20), U(21), U(24), U(25)) * k);
    if (wB > 0.0) c = c + (UnderEyeRetone(c, k, 60) - c) * wB;
    float wA = Sat01(Ellipse(pos, U(22), U(23), U(24), U(25)) * k);
    if (wA > 0.0) c = c + (UnderEyeRetone(c, k, 69) - c) * wA;

    // Fold softening: lifts darker pixels towards white.
    float f = Sat01(Ellipse(pos, U(34), U(35), U(38), U(39)) + Ellipse(pos, U(36), U(37), U(38), U(39)) +
                    Ellipse(pos, U(42), U(43), U(40), U(41)));
    float kf = SmoothEdge(0.62, 0.26, Luma(c)) * f * U(8) * U(19);
    c = Sat01(c + kf * (vec3(1.0) - c));

    // Eye brightening.
    float eb = U(9);
    if (eb > 0.0) {
      float e = Sat01(Ellipse(pos, U(44), U(45), U(48), U(49)) + Ellipse(pos, U(46), U(47), U(48), U(49)));
      if (e > 0.0) {
        float L = Luma(c);
        float a = 1.0 - 0.2 * eb;
        float m = 1.0 + 0.08 * eb;
        float o = 0.1 * eb;
        vec3 cb = Sat01(((vec3(L) + (c - vec3(L)) * a) - vec3(0.5)) * m + vec3(0.5) + vec3(o));
        c = c + (cb - c) * e;
      }
    }

    // Teeth whitening: bright, weakly saturated pixels only.
    float tw = U(10);
    if (tw > 0.0) {
      float t = Ellipse(pos, U(50), U(51), U(52), U(53));
      if (t > 0.0) {
        float L = Luma(c);
        float sat = Saturation(c, 1e-4);
        float amt = Sat01(tw * t * SmoothEdge(0.32, 0.6, L) * SmoothEdge(0.55, 0.25, sat));
        vec3 cw = Sat01((c - vec3(L)) * (1.0 - Sat01(0.6 * tw)) + vec3(L) + vec3(0.12 * tw));
        c = c + (cw - c) * amt;
      }
    }
  }

  // Grade: warmth, then brightness.
  float w = (U(11) - 0.5) * 0.2;
  c.r = Sat01(c.r + w);
  c.b = Sat01(c.b - w);
  float gf = (U(12) - 0.5) * 0.24;
  if (U(12) > 0.5) {
    c = Sat01(c + gf * (vec3(1.0) - c));
  } else {
    c = Sat01(c + gf * c);
  }

  if (inWindow && U(1) > 0.5) {
    float hm = SampleHair(pos);
    float sk = U(2) > 0.5 ? 0.9 * SampleSkin(pos) : 0.0;
    float wT = SmoothEdge(U(58), U(59), hm) * (1.0 - sk);
    float ht = U(13);
    if (ht > 0.0 && wT > 0.003) {
      float L = Luma(c);
      float sat = Saturation(c, 1e-4);
      float a = (1.0 - SmoothEdge(0.06, 0.42, sat)) * SmoothEdge(0.1, 0.28, L);
      float target = Sat01((1.0 - U(57)) * L);
      float amt = Sat01(ht * wT * a) * 0.85;
      c = Sat01(c + (vec3(target) - c) * amt);
    }
  }

  outputs[i] = PackLevels(255.0 * c);
}
