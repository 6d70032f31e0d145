// The frame every compute shader shares: groups of 64 threads, the parameter block in push constants (extents
// at bytes 0, 4 and 8, the shader's fields from byte 12, the base element index at byte 124) and the common
// start that maps a thread to its element and leaves threads beyond the extents idle.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#define QUORVEL_PARAMETERS_BEGIN \
  layout(push_constant) uniform Parameters { \
    uint extentX; \
    uint extentY; \
    uint extentZ;

#define QUORVEL_PARAMETERS_END \
    layout(offset = 124) uint baseIndex; \
  } pc;

// Declares int `i`, the thread's element, or returns when the thread is outside the extents.
#define QUORVEL_ELEMENT_OR_RETURN(i) \
  if (gl_GlobalInvocationID.y >= pc.extentY || gl_GlobalInvocationID.z >= pc.extentZ) return; \
  const uint i##Element = pc.baseIndex + gl_GlobalInvocationID.x; \
  if (i##Element >= pc.extentX) return; \
  const int i = int(i##Element)

// The fields of a pass written on a rectangle of an image (PixelWindow), and the pixel its element j is.
#define QUORVEL_WINDOW_FIELDS \
  int winImageW; \
  int winX0; \
  int winY0; \
  int winW;
#define QUORVEL_WINDOW_PIXEL(j) ((pc.winY0 + (j) / pc.winW) * pc.winImageW + pc.winX0 + (j) % pc.winW)

// A value as a byte level: rounded half to even, clamped to 0..255; a value that is not a number gives 0, as
// on the processor.
int ToLevel(float v) {
  const float r = roundEven(v);
  if (!(r >= 0.0)) return 0;
  return r > 255.0 ? 255 : int(r);
}

// Read-only buffers. Compiled with QUORVEL_TEXEL_READS they are uniform texel buffers of 32-bit words, which a
// processor device reads for all lanes at once; otherwise storage buffers. Either way QUORVEL_FLOAT reads
// element i, bit for bit.
#ifdef QUORVEL_TEXEL_READS
#define QUORVEL_READ_ONLY(bindingIndex, type, name) \
  layout(set = 0, binding = bindingIndex) uniform usamplerBuffer name;
#define QUORVEL_FLOAT(name, i) uintBitsToFloat(texelFetch(name, int(i)).x)
#define QUORVEL_WORD(name, i) texelFetch(name, int(i)).x
#else
#define QUORVEL_READ_ONLY(bindingIndex, type, name) \
  layout(std430, set = 0, binding = bindingIndex) readonly buffer name##Words { type name[]; };
#define QUORVEL_FLOAT(name, i) name[i]
#define QUORVEL_WORD(name, i) name[i]
#endif

// RGB images travel as one 32-bit word per pixel, R | G << 8 | B << 16: a third of the reads and writes of a
// word per channel, with the same values.
vec3 Levels(uint word) {
  return vec3(float(word & 255u), float((word >> 8) & 255u), float((word >> 16) & 255u));
}

// Each channel as a byte level (ToLevel), packed as above.
uint PackLevels(vec3 v) {
  return uint(ToLevel(v.r)) | (uint(ToLevel(v.g)) << 8) | (uint(ToLevel(v.b)) << 16);
}
