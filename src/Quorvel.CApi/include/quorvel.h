/* Public C interface of libQuorvel.CApi.so. Usable from C and C++; the engine binds it through dlopen. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUORVEL_BUILDING_LIBRARY)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

/* Status codes of the processing functions, in the order they are checked. */
enum {
  QUORVEL_OK = 0,
  QUORVEL_NULL_POINTER = 1,
  QUORVEL_BAD_SIZE = 2,
  QUORVEL_BAD_HANDLE = 3,
  QUORVEL_RESULT_SIZE = 4,
  QUORVEL_INTERNAL_FAILURE = 5
};

/* Bytes of each canonical image of a residual triple (256 x 256 x 3). */
#define QUORVEL_RESIDUAL_BYTES 196608

/* The slider values of one call, 296 bytes, natural alignment, little-endian. The reserved fields are
   never read; callers write 0 there. */
typedef struct QuorvelParams {
  double SkinSmoothing;     /* 0 */
  double SkinTone;          /* 8 */
  double Blemish;           /* 16 */
  double FaceSlim;          /* 24 */
  double Chin;              /* 32 */
  double Cheek;             /* 40 */
  double NoseWidth;         /* 48 */
  double EyeEnlarge;        /* 56 */
  double JawWidth;          /* 64 */
  double JowlLift;          /* 72 */
  double Cheekbone;         /* 80 */
  double BrowLift;          /* 88 */
  double NoseLength;        /* 96 */
  double LipSize;           /* 104 */
  double LipLength;         /* 112 */
  double LipWidth;          /* 120 */
  double NeckTighten;       /* 128 */
  double Jawline;           /* 136 */
  double EyeBrighten;       /* 144 */
  double TeethWhiten;       /* 152 */
  double HairTone;          /* 160 */
  double HairColorR;        /* 168 */
  double HairColorG;        /* 176 */
  double HairColorB;        /* 184 */
  double HairColorAmt;      /* 192 */
  double Younger;           /* 200 */
  double UnderEye;          /* 208 */
  double FoldSoften;        /* 216 */
  int32_t Reserved0;        /* 224 */
  int32_t JawlineBoost;     /* 228: true when not 0 */
  double Relight;           /* 232 */
  double Warmth;            /* 240 */
  int32_t Enabled;          /* 248: true when not 0 */
  int32_t Reserved1;        /* 252 */
  double EyeEnlargeRt;      /* 256 */
  double YoungerSharpness;  /* 264 */
  double Reserved2;         /* 272 */
  double Reserved3;         /* 280 */
  double YoungerSmoothness; /* 288 */
} QuorvelParams;

#ifdef __cplusplus
#define QUORVEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QUORVEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define QUORVEL_CHECK_OFFSET(field, offset)                         \
  QUORVEL_STATIC_ASSERT(offsetof(QuorvelParams, field) == (offset), \
                        "QuorvelParams." #field " must sit at " #offset)

QUORVEL_STATIC_ASSERT(sizeof(QuorvelParams) == 296, "QuorvelParams must be 296 bytes");
QUORVEL_STATIC_ASSERT(sizeof(double) == 8 && sizeof(int32_t) == 4, "QuorvelParams needs 8-byte doubles");
QUORVEL_CHECK_OFFSET(SkinSmoothing, 0);
QUORVEL_CHECK_OFFSET(SkinTone, 8);
QUORVEL_CHECK_OFFSET(Blemish, 16);
QUORVEL_CHECK_OFFSET(FaceSlim, 24);
QUORVEL_CHECK_OFFSET(Chin, 32);
QUORVEL_CHECK_OFFSET(Cheek, 40);
QUORVEL_CHECK_OFFSET(NoseWidth, 48);
QUORVEL_CHECK_OFFSET(EyeEnlarge, 56);
QUORVEL_CHECK_OFFSET(JawWidth, 64);
QUORVEL_CHECK_OFFSET(JowlLift, 72);
QUORVEL_CHECK_OFFSET(Cheekbone, 80);
QUORVEL_CHECK_OFFSET(BrowLift, 88);
QUORVEL_CHECK_OFFSET(NoseLength, 96);
QUORVEL_CHECK_OFFSET(LipSize, 104);
QUORVEL_CHECK_OFFSET(LipLength, 112);
QUORVEL_CHECK_OFFSET(LipWidth, 120);
QUORVEL_CHECK_OFFSET(NeckTighten, 128);
QUORVEL_CHECK_OFFSET(Jawline, 136);
QUORVEL_CHECK_OFFSET(EyeBrighten, 144);
QUORVEL_CHECK_OFFSET(TeethWhiten, 152);
QUORVEL_CHECK_OFFSET(HairTone, 160);
QUORVEL_CHECK_OFFSET(HairColorR, 168);
QUORVEL_CHECK_OFFSET(HairColorG, 176);
QUORVEL_CHECK_OFFSET(HairColorB, 184);
QUORVEL_CHECK_OFFSET(HairColorAmt, 192);
QUORVEL_CHECK_OFFSET(Younger, 200);
QUORVEL_CHECK_OFFSET(UnderEye, 208);
QUORVEL_CHECK_OFFSET(FoldSoften, 216);
QUORVEL_CHECK_OFFSET(Reserved0, 224);
QUORVEL_CHECK_OFFSET(JawlineBoost, 228);
QUORVEL_CHECK_OFFSET(Relight, 232);
QUORVEL_CHECK_OFFSET(Warmth, 240);
QUORVEL_CHECK_OFFSET(Enabled, 248);
QUORVEL_CHECK_OFFSET(Reserved1, 252);
QUORVEL_CHECK_OFFSET(EyeEnlargeRt, 256);
QUORVEL_CHECK_OFFSET(YoungerSharpness, 264);
QUORVEL_CHECK_OFFSET(Reserved2, 272);
QUORVEL_CHECK_OFFSET(Reserved3, 280);
QUORVEL_CHECK_OFFSET(YoungerSmoothness, 288);

#undef QUORVEL_CHECK_OFFSET

/* Builds the pipeline over the models in modelsDir (NULL = current folder). NULL on failure; the
   failure's text is then in quorvel_init_error.txt in the temporary folder. extra is unused. */
QUORVEL_API void* quorvel_init(const char* modelsDir, const char* extra);

/* Builds an inference-only pipeline (detector, face mesh, de-age). NULL on failure, with no error file. */
QUORVEL_API void* quorvel_init_infer(const char* modelsDir, const char* extra);

/* Processes one packed RGB frame of width x height pixels into out (same size). Returns a status code. */
QUORVEL_API int quorvel_process(void* handle, const uint8_t* rgb, int width, int height,
                                const QuorvelParams* params, uint8_t* out);

/* Computes a residual triple: deaged and aligned receive QUORVEL_RESIDUAL_BYTES each, bias three
   doubles, valid 1 when they were written. Never returns 4. Synchronous handles only. */
QUORVEL_API int quorvel_process_residual(void* handle, const uint8_t* rgb, int width, int height,
                                         const QuorvelParams* params, uint8_t* deaged, uint8_t* aligned,
                                         double* bias, int* valid);

/* Composes a frame from a residual triple. Synchronous handles only. */
QUORVEL_API int quorvel_compose_cached(void* handle, const uint8_t* rgb, int width, int height,
                                       const QuorvelParams* params, const uint8_t* deaged,
                                       const uint8_t* aligned, const double* bias, uint8_t* out);

/* Releases a handle. NULL, stale and unknown handles are ignored. */
QUORVEL_API void quorvel_free(void* handle);

/* The library's version text; static storage, the same address on every call. */
QUORVEL_API const char* quorvel_version(void);

/* Function types for callers that bind the library at run time. */
typedef void* (*quorvel_init_fn)(const char*, const char*);
typedef void* (*quorvel_init_infer_fn)(const char*, const char*);
typedef int (*quorvel_process_fn)(void*, const uint8_t*, int, int, const QuorvelParams*, uint8_t*);
typedef int (*quorvel_process_residual_fn)(void*, const uint8_t*, int, int, const QuorvelParams*, uint8_t*,
                                           uint8_t*, double*, int*);
typedef int (*quorvel_compose_cached_fn)(void*, const uint8_t*, int, int, const QuorvelParams*,
                                         const uint8_t*, const uint8_t*, const double*, uint8_t*);
typedef void (*quorvel_free_fn)(void*);
typedef const char* (*quorvel_version_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
