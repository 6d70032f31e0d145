#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
// The vertical pass of the separable blur (GaussianBlurShader) for devices that run the shader on the
// processor, on rows whose element count is a multiple of four: each thread finishes four neighbouring
// elements of a row (a quad) in eight neighbouring rows, sliding a window of eight quads down the taps, so
// that a processor loads and stores four words at a time where the plain pass moves one. The window written
// is elements [elemStart, elemEnd) of each row, rows [rowStart, rowEnd); the taps reach across the whole
// image, clamped at its top and bottom, so every written element is the plain pass's element: the same taps
// in the same order with the same arithmetic.
#include "ShaderFrame.glsl"

QUORVEL_READ_ONLY(0, float, weights)
#ifdef QUORVEL_TEXEL_READS
layout(set = 0, binding = 1) uniform usamplerBuffer srcQuads;
#define QUAD(i) uintBitsToFloat(texelFetch(srcQuads, int(i)))
#else
layout(std430, set = 0, binding = 1) readonly buffer SrcQuads {
  vec4 srcQuads[];
};
#define QUAD(i) srcQuads[i]
#endif
// The written plane, by quads where a whole quad is inside the window and by elements at its ragged ends.
layout(std430, set = 0, binding = 2) writeonly buffer DstQuads {
  vec4 dstQuads[];
};
layout(std430, set = 0, binding = 2) writeonly buffer DstElements {
  float dstElements[];
};

QUORVEL_PARAMETERS_BEGIN
int height;
int r;
int quadsPerRow;
int quadStart;  // the window's first quad of a row
int quadCount;  // quads per row the window touches
int elemStart;
int elemEnd;
int rowStart;
int rowEnd;
QUORVEL_PARAMETERS_END

const int kRows = 8;

vec4 At(int q, int y, int last) {
  return QUAD(clamp(y, 0, last) * pc.quadsPerRow + q);
}

void main() {
  QUORVEL_ELEMENT_OR_RETURN(t);
  const int q = pc.quadStart + t % pc.quadCount;
  const int first = pc.rowStart + (t / pc.quadCount) * kRows;
  const int last = pc.height - 1;

  // Rows first .. first + kRows - 1; at tap k the window holds their rows' quads at offset k.
  vec4 v[kRows];
  vec4 acc[kRows];
  [[unroll]] for (int j = 0; j < kRows; ++j) {
    v[j] = At(q, first - pc.r + j, last);
    acc[j] = vec4(0.0);
  }
  for (int k = -pc.r; k < pc.r; ++k) {
    const float w = QUORVEL_FLOAT(weights, pc.r + k);
    [[unroll]] for (int j = 0; j < kRows; ++j) acc[j] = v[j] * w + acc[j];
    [[unroll]] for (int j = 0; j + 1 < kRows; ++j) v[j] = v[j + 1];
    v[kRows - 1] = At(q, first + kRows + k, last);
  }
  // The last tap, k = r, needs no further quad.
  const float w = QUORVEL_FLOAT(weights, 2 * pc.r);
  [[unroll]] for (int j = 0; j < kRows; ++j) acc[j] = v[j] * w + acc[j];

  const int e = q * 4;
  const bool whole = e >= pc.elemStart && e + 4 <= pc.elemEnd;
  [[unroll]] for (int j = 0; j < kRows; ++j) {
    const int y = first + j;
    if (y < pc.rowEnd) {
      if (whole) {
        dstQuads[y * pc.quadsPerRow + q] = acc[j];
      } else {
        [[unroll]] for (int c = 0; c < 4; ++c) {
          if (e + c >= pc.elemStart && e + c < pc.elemEnd) {
            dstElements[(y * pc.quadsPerRow + q) * 4 + c] = acc[j][c];
          }
        }
      }
    }
  }
}
