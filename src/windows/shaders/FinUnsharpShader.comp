#version 450
// Unsharp mask under the face mask; a negative k softens.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer ImgBuf { float img[]; };
layout(std430, set = 0, binding = 1) buffer BlurBuf { float blurred[]; };
layout(std430, set = 0, binding = 2) buffer MaskBuf { float mask[]; };

layout(push_constant) uniform Params {
  uint extentX;
  uint extentY;
  uint extentZ;
  float k;
  int n;
  uint baseIndex;
} p;

void main() {
  uint gi = gl_GlobalInvocationID.x + p.baseIndex;
  if (gi >= p.extentX || gl_GlobalInvocationID.y >= p.extentY || gl_GlobalInvocationID.z >= p.extentZ) return;
  int i = int(gi);
  if (i >= p.n) return;
  float km = p.k * mask[i];
  for (int ch = 0; ch < 3; ++ch) {
    float v = img[3 * i + ch];
    float r = roundEven(km * (v - blurred[3 * i + ch]) + v);
    img[3 * i + ch] = r > 0.0 ? min(r, 255.0) : 0.0;
  }
}
