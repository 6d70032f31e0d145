#version 450
// Adds the (optionally broad-reduced) valley correction under the mask, the same amount to R, G and B.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer ImgBuf { float img[]; };
layout(std430, set = 0, binding = 1) buffer MaskBuf { float mask[]; };
layout(std430, set = 0, binding = 2) buffer CorrSBuf { float corrS[]; };
layout(std430, set = 0, binding = 3) buffer CorrBBuf { float corrB[]; };

layout(push_constant) uniform Params {
  uint extentX;
  uint extentY;
  uint extentZ;
  float gain;
  float broadK;
  int useBroad;
  int n;
  uint baseIndex;
} p;

void main() {
  uint gi = gl_GlobalInvocationID.x + p.baseIndex;
  if (gi >= p.extentX || gl_GlobalInvocationID.y >= p.extentY || gl_GlobalInvocationID.z >= p.extentZ) return;
  int i = int(gi);
  if (i >= p.n) return;
  float c = corrS[i];
  if (p.useBroad != 0) c = max(0.0, c - corrB[i] * p.broadK);
  float add = (mask[i] * c) * p.gain;
  for (int ch = 0; ch < 3; ++ch) {
    float v = roundEven(img[3 * i + ch] + add);
    img[3 * i + ch] = v > 0.0 ? min(v, 255.0) : 0.0;
  }
}
