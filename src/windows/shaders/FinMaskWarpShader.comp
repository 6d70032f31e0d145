#version 450
// Carries the canonical face mask into the frame (or a rectangle of it), quantised to multiples of 1/255.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer CanonBuf { float canon[]; };
layout(std430, set = 0, binding = 1) writeonly buffer MaskBuf { float mask[]; };

layout(push_constant) uniform Params {
  uint extentX;
  uint extentY;
  uint extentZ;
  int dim;
  int W;
  int H;
  float a;
  float b;
  float c;
  float d;
  float tx;
  float ty;
  uint baseIndex;
} p;

// One 8-bit tap; points outside the canonical square count as 0, so the mask stops at the square's
// border instead of repeating its edge rows across the frame.
float Tap(int x, int y) {
  if (x < 0 || y < 0 || x >= p.dim || y >= p.dim) return 0.0;
  float t = roundEven(canon[p.dim * y + x] * 255.0);
  return t > 0.0 ? min(t, 255.0) : 0.0;
}

void main() {
  uint gi = gl_GlobalInvocationID.x + p.baseIndex;
  if (gi >= p.extentX || gl_GlobalInvocationID.y >= p.extentY || gl_GlobalInvocationID.z >= p.extentZ) return;
  int i = int(gi);
  if (i >= p.W * p.H) return;
  int x = i % p.W;
  int y = i / p.W;
  float sx = (p.b * float(y) + p.a * float(x)) + p.tx;
  float sy = (p.d * float(y) + p.c * float(x)) + p.ty;
  float v = 0.0;
  if (sx > -1.0 && sx < float(p.dim) && sy > -1.0 && sy < float(p.dim)) {
    int x0 = int(floor(sx));
    int y0 = int(floor(sy));
    float fx = sx - float(x0);
    float fy = sy - float(y0);
    v = (1.0 - fy) * (1.0 - fx) * Tap(x0, y0) + (1.0 - fy) * fx * Tap(x0 + 1, y0) +
        (Tap(x0, y0 + 1) * (1.0 - fx) + Tap(x0 + 1, y0 + 1) * fx) * fy;
  }
  float r = roundEven(v);
  mask[i] = (r > 0.0 ? min(r, 255.0) : 0.0) * 0.003921569;
}
