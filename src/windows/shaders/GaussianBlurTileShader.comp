#version 450
#extension GL_GOOGLE_include_directive : require
// One pass of the separable blur (GaussianBlurShader) read through workgroup memory, written on a window of
// the image: positions [posStart, posEnd) of lines lineStart onwards (rows for (dx, dy) = (1, 0), columns
// for (0, 1); the dispatch sets how many); the whole image is the widest window. Each group of 64 threads
// owns 1024 consecutive positions of one line of one channel and loads that segment and its reach of r
// values each side once, clamped at the image's edges. Each thread then finishes sixteen neighbouring
// positions, sliding a window of sixteen values along the taps so that one value is read per tap; every
// position still takes its taps in the same order and with the same arithmetic as the plain pass. Thread t
// of the dispatch belongs to group t / 64; groups run over segments, then channels, then lines.
#include "ShaderFrame.glsl"

// Radii above this use the plain pass.
const int kMaxRadius = 480;

layout(std430, set = 0, binding = 0) readonly buffer WeightsBuffer {
  float weights[];
};
layout(std430, set = 0, binding = 1) readonly buffer SrcBuffer {
  float src[];
};
layout(std430, set = 0, binding = 2) writeonly buffer DstBuffer {
  float dst[];
};

QUORVEL_PARAMETERS_BEGIN
int width;
int height;
int channels;
int r;
int dx;
int dy;
int segments;
int lineStart;
int posStart;
int posEnd;
QUORVEL_PARAMETERS_END

const int kPerThread = 16;
const int kSegment = 64 * kPerThread;

shared float line[kSegment + 2 * kMaxRadius];

int ElementOf(int lineIndex, int position, int c) {
  const int x = pc.dx == 1 ? position : lineIndex;
  const int y = pc.dx == 1 ? lineIndex : position;
  return (y * pc.width + x) * pc.channels + c;
}

void main() {
  // Whole groups stay together up to the barrier; only the range test of the group itself returns early,
  // and it is the same for all its threads.
  const uint thread = pc.baseIndex + gl_GlobalInvocationID.x;
  if (thread >= pc.extentX) return;
  const int group = int(thread / 64u);
  const int lid = int(gl_LocalInvocationID.x);
  const int length = pc.dx == 1 ? pc.width : pc.height;
  const int segment = group % pc.segments;
  const int rest = group / pc.segments;
  const int c = rest % pc.channels;
  const int lineIndex = pc.lineStart + rest / pc.channels;
  const int start = pc.posStart + segment * kSegment;

  // Only the positions of the segment that are written, and their reach, are loaded: the values past them
  // would feed only positions that are not written.
  const int span = min(kSegment, pc.posEnd - start) + 2 * pc.r;
  for (int t = lid; t < span; t += 64) {
    const int at = clamp(start - pc.r + t, 0, length - 1);
    line[t] = src[ElementOf(lineIndex, at, c)];
  }
  barrier();

  const int first = lid * kPerThread;
  if (start + first >= pc.posEnd) return;
  vec4 acc0 = vec4(0.0), acc1 = vec4(0.0), acc2 = vec4(0.0), acc3 = vec4(0.0);
  vec4 v0 = vec4(line[first], line[first + 1], line[first + 2], line[first + 3]);
  vec4 v1 = vec4(line[first + 4], line[first + 5], line[first + 6], line[first + 7]);
  vec4 v2 = vec4(line[first + 8], line[first + 9], line[first + 10], line[first + 11]);
  vec4 v3 = vec4(line[first + 12], line[first + 13], line[first + 14], line[first + 15]);
  for (int k = -pc.r; k <= pc.r; ++k) {
    const float w = weights[pc.r + k];
    acc0 = v0 * w + acc0;
    acc1 = v1 * w + acc1;
    acc2 = v2 * w + acc2;
    acc3 = v3 * w + acc3;
    if (k < pc.r) {
      v0 = vec4(v0.yzw, v1.x);
      v1 = vec4(v1.yzw, v2.x);
      v2 = vec4(v2.yzw, v3.x);
      v3 = vec4(v3.yzw, line[first + kPerThread + pc.r + k]);
    }
  }
  const vec4 results[4] = vec4[4](acc0, acc1, acc2, acc3);
  for (int j = 0; j < kPerThread; ++j) {
    const int position = start + first + j;
    if (position < pc.posEnd) dst[ElementOf(lineIndex, position, c)] = results[j / 4][j % 4];
  }
}
