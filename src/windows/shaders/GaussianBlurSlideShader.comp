#version 450
#extension GL_GOOGLE_include_directive : require
// One pass of the separable blur (GaussianBlurShader) for devices that run the shader on the processor,
// written on a window of the image: positions [posStart, posEnd) of lineCount lines from lineStart (rows
// for (dx, dy) = (1, 0), columns for (0, 1)); the whole image is the widest window. Each thread finishes
// sixteen neighbouring positions of one line of one channel, sliding a window of sixteen values along the
// taps so that one value is read from the buffer per tap, with no workgroup memory and no barrier. The taps
// reach across the whole image, clamped at its edges, so every written element is the plain pass's element:
// the same taps in the same order with the same arithmetic. Neighbouring threads take neighbouring elements
// of the plane where they can: the channels of one row segment for rows, the elements of one row for
// columns.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, weights)
QUORVEL_READ_ONLY(1, float, src)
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
int lineCount;
int posStart;
int posEnd;
QUORVEL_PARAMETERS_END

const int kPerThread = 16;

// The line's value at position, the position clamped to 0 .. last.
float At(int lineBase, int stride, int position, int last) {
  return QUORVEL_FLOAT(src, lineBase + clamp(position, 0, last) * stride);
}

void main() {
  QUORVEL_ELEMENT_OR_RETURN(t);
  int lineBase;  // the line's element at position 0
  int stride;    // elements from one position to the next
  int length;
  int segment;
  if (pc.dx == 1) {
    // t = (row of the window * segments + segment) * channels + c
    const int c = t % pc.channels;
    const int rest = t / pc.channels;
    segment = rest % pc.segments;
    const int y = pc.lineStart + rest / pc.segments;
    lineBase = y * pc.width * pc.channels + c;
    stride = pc.channels;
    length = pc.width;
  } else {
    // t = segment * (the window's elements of a row) + element of the window's row
    const int windowElements = pc.lineCount * pc.channels;
    lineBase = pc.lineStart * pc.channels + t % windowElements;
    segment = t / windowElements;
    stride = pc.width * pc.channels;
    length = pc.height;
  }
  const int first = pc.posStart + segment * kPerThread;
  const int last = length - 1;

  // Positions first .. first + 15; at tap k the windows hold their values at offset k.
  const int from = first - pc.r;
  vec4 v0 = vec4(At(lineBase, stride, from, last), At(lineBase, stride, from + 1, last),
                 At(lineBase, stride, from + 2, last), At(lineBase, stride, from + 3, last));
  vec4 v1 = vec4(At(lineBase, stride, from + 4, last), At(lineBase, stride, from + 5, last),
                 At(lineBase, stride, from + 6, last), At(lineBase, stride, from + 7, last));
  vec4 v2 = vec4(At(lineBase, stride, from + 8, last), At(lineBase, stride, from + 9, last),
                 At(lineBase, stride, from + 10, last), At(lineBase, stride, from + 11, last));
  vec4 v3 = vec4(At(lineBase, stride, from + 12, last), At(lineBase, stride, from + 13, last),
                 At(lineBase, stride, from + 14, last), At(lineBase, stride, from + 15, last));
  vec4 acc0 = vec4(0.0), acc1 = vec4(0.0), acc2 = vec4(0.0), acc3 = vec4(0.0);
  int k = -pc.r;
  // Four taps a turn: the processor keeps a turn's values in registers and writes the loop's variables back
  // once per turn instead of once per tap.
  for (; k + 4 <= pc.r; k += 4) {
    for (int u = 0; u < 4; ++u) {
      const float w = QUORVEL_FLOAT(weights, pc.r + k + u);
      acc0 = v0 * w + acc0;
      acc1 = v1 * w + acc1;
      acc2 = v2 * w + acc2;
      acc3 = v3 * w + acc3;
      v0 = vec4(v0.yzw, v1.x);
      v1 = vec4(v1.yzw, v2.x);
      v2 = vec4(v2.yzw, v3.x);
      v3 = vec4(v3.yzw, At(lineBase, stride, first + kPerThread + k + u, last));
    }
  }
  for (; k < pc.r; ++k) {
    const float w = QUORVEL_FLOAT(weights, pc.r + k);
    acc0 = v0 * w + acc0;
    acc1 = v1 * w + acc1;
    acc2 = v2 * w + acc2;
    acc3 = v3 * w + acc3;
    v0 = vec4(v0.yzw, v1.x);
    v1 = vec4(v1.yzw, v2.x);
    v2 = vec4(v2.yzw, v3.x);
    v3 = vec4(v3.yzw, At(lineBase, stride, first + kPerThread + k, last));
  }
  // The last tap, k = r, needs no further value.
  const float w = QUORVEL_FLOAT(weights, 2 * pc.r);
  acc0 = v0 * w + acc0;
  acc1 = v1 * w + acc1;
  acc2 = v2 * w + acc2;
  acc3 = v3 * w + acc3;

  const vec4 results[4] = vec4[4](acc0, acc1, acc2, acc3);
  for (int j = 0; j < kPerThread; ++j) {
    const int position = first + j;
    if (position < pc.posEnd) dst[lineBase + position * stride] = results[j / 4][j % 4];
  }
}
