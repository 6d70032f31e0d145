// A server library for registration-mode tests: DllRegisterServer returns STUB_REGISTER_RESULT.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return static_cast<int32_t>(STUB_REGISTER_RESULT);
}
