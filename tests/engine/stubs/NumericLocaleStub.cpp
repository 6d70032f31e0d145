// A server library for registration-mode tests: DllRegisterServer returns the decimal separator of the
// process's numeric locale, so the hr line shows the locale the engine runs in.
#include <clocale>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return static_cast<unsigned char>(*std::localeconv()->decimal_point);
}
