#version 450
#extension GL_GOOGLE_include_directive : require
// One pass of a separable Gaussian blur of an interleaved plane: horizontal with (dx, dy) = (1, 0), vertical
// with (0, 1). Edges clamp; the weights come normalised, 2r + 1 of them.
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
QUORVEL_PARAMETERS_END

void main() {
  QUORVEL_ELEMENT_OR_RETURN(i);
  if (i >= pc.width * pc.height * pc.channels) return;
  const int c = i % pc.channels;
  const int p = i / pc.channels;
  const int x = p % pc.width;
  const int y = p / pc.width;
  float acc = 0.0;
  for (int k = -pc.r; k <= pc.r; ++k) {
    const int sx = clamp(x + pc.dx * k, 0, pc.width - 1);
    const int sy = clamp(y + pc.dy * k, 0, pc.height - 1);
    acc = QUORVEL_FLOAT(src, (sy * pc.width + sx) * pc.channels + c) * QUORVEL_FLOAT(weights, pc.r + k) + acc;
  }
  dst[i] = acc;
}
