// The library's exported C functions; everything else in the library stays hidden.
#include "Quorvel.CApi/QuorvelCApi.h"
#include "Quorvel.CApi/include/quorvel.h"

using Quorvel::CApi::QuorvelCApi;

extern "C" {

// Each export passes its arguments unchanged to the matching QuorvelCApi static, so all checking,
// handle lookup and error reporting happen there.
QUORVEL_API void* quorvel_init(const char* modelsDir, const char* extra) {
  return QuorvelCApi::Init(modelsDir, extra);
}

// Takes the same two arguments as quorvel_init; whatever differs lies wholly in
// QuorvelCApi::InitInfer.
QUORVEL_API void* quorvel_init_infer(const char* modelsDir, const char* extra) {
  return QuorvelCApi::InitInfer(modelsDir, extra);
}

QUORVEL_API int quorvel_process(void* handle, const uint8_t* rgb, int width, int height,
                                const QuorvelParams* params, uint8_t* out) {
  return QuorvelCApi::Process(handle, rgb, width, height, params, out);
}

// Failures of this call and of quorvel_compose_cached go, per ErrorFiles, to the fixed folder
// rather than the temporary one.
QUORVEL_API int quorvel_process_residual(void* handle, const uint8_t* rgb, int width, int height,
                                         const QuorvelParams* params, uint8_t* deaged, uint8_t* aligned,
                                         double* bias, int* valid) {
  return QuorvelCApi::ProcessResidual(handle, rgb, width, height, params, deaged, aligned, bias, valid);
}

QUORVEL_API int quorvel_compose_cached(void* handle, const uint8_t* rgb, int width, int height,
                                       const QuorvelParams* params, const uint8_t* deaged,
                                       const uint8_t* aligned, const double* bias, uint8_t* out) {
  return QuorvelCApi::ComposeCached(handle, rgb, width, height, params, deaged, aligned, bias, out);
}

// No status is returned, so a caller cannot learn whether the handle was live.
QUORVEL_API void quorvel_free(void* handle) {
  QuorvelCApi::Free(handle);
}

QUORVEL_API const char* quorvel_version(void) {
  return QuorvelCApi::Version();
}

}  // extern "C"
