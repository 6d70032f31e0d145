// A stand-in for the face library: every byte becomes 255 - byte; the status is slot FoldSoften's value
// (0 to 5), so a test picks a failure through the sliders. It records the last call for the test.
#include <cstring>
#include <string>

#include "quorvel.h"

namespace {
QuorvelParams lastParams{};
int calls = 0;
int handleObject = 0;
std::string initModels;
std::string initExtra;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* quorvel_init(const char* modelsDir, const char* extra) {
  initModels = modelsDir ? modelsDir : "(null)";
  initExtra = extra ? extra : "(null)";
  // A models folder named to refuse stands for a library that cannot initialise.
  if (initModels.find("refuse-init") != std::string::npos) return nullptr;
  return &handleObject;
}

__attribute__((visibility("default"))) int quorvel_process(void* handle, const uint8_t* rgb, int width,
                                                           int height, const QuorvelParams* params,
                                                           uint8_t* out) {
  ++calls;
  if (!handle || !rgb || !params || !out) return 1;
  if (width <= 0 || height <= 0) return 2;
  if (handle != &handleObject) return 3;
  lastParams = *params;
  const double wanted = params->FoldSoften;
  const int status = (wanted >= 1.0 && wanted <= 5.0) ? static_cast<int>(wanted) : 0;
  if (status != 0) return status;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(255 - rgb[i]);
  return 0;
}

__attribute__((visibility("default"))) const char* quorvel_version(void) {
  return "stub-face-1.0";
}

// For the tests only.
__attribute__((visibility("default"))) void stub_last_params(QuorvelParams* out) {
  *out = lastParams;
}
__attribute__((visibility("default"))) int stub_calls(void) {
  return calls;
}
__attribute__((visibility("default"))) const char* stub_init_models(void) {
  return initModels.c_str();
}
__attribute__((visibility("default"))) const char* stub_init_extra(void) {
  return initExtra.c_str();
}
}
