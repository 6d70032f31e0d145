#version 450
// Luma of an RGB plane on the 0..255 scale.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer SrcBuf { float src[]; };
layout(std430, set = 0, binding = 1) buffer LBuf { float L[]; };

layout(push_constant) uniform Params {
  uint extentX;
  uint extentY;
  uint extentZ;
  int n;
  uint baseIndex;
} p;

void main() {
  uint gi = gl_GlobalInvocationID.x + p.baseIndex;
  if (gi >= p.extentX || gl_GlobalInvocationID.y >= p.extentY || gl_GlobalInvocationID.z >= p.extentZ) return;
  int i = int(gi);
  if (i >= p.n) return;
  L[i] = (src[3 * i + 1] * 0.587 + src[3 * i] * 0.299) + src[3 * i + 2] * 0.114;
}
