#version 450
// Depth of a luma valley (blurred luma above the pixel's luma), capped and faded out in dark pixels.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer LBuf { float L[]; };
layout(std430, set = 0, binding = 1) buffer LbBuf { float Lb[]; };
layout(std430, set = 0, binding = 2) buffer CorrBuf { float corr[]; };

layout(push_constant) uniform Params {
  uint extentX;
  uint extentY;
  uint extentZ;
  float cap;
  float darkFloor;
  float invRange;
  int n;
  uint baseIndex;
} p;

void main() {
  uint gi = gl_GlobalInvocationID.x + p.baseIndex;
  if (gi >= p.extentX || gl_GlobalInvocationID.y >= p.extentY || gl_GlobalInvocationID.z >= p.extentZ) return;
  int i = int(gi);
  if (i >= p.n) return;
  corr[i] = min(max(Lb[i] - L[i], 0.0), p.cap) * min(max((L[i] - p.darkFloor) * p.invRange, 0.0), 1.0);
}
