/*
 * Loads a server library, calls its DllRegisterServer export and prints the returned code, mapping
 * a failed load, a missing export and a negative code to exit codes 2, 3 and 4.
 */
#include "engine/Registration.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/loader/DynamicLibrary.h"

namespace Quorvel::Engine {

int RunRegistration(const char* libraryPath, std::ostream& out) {
  using RegisterServerFn = int32_t (*)();
  std::string error;
  auto library = Platform::DynamicLibrary::Load(libraryPath, error);
  if (!library) {
    out << "regserver: LoadLibrary failed " << error << "\n";
    return 2;
  }
  auto registerServer = library->Function<RegisterServerFn>("DllRegisterServer");
  if (!registerServer) {
    out << "regserver: no DllRegisterServer export\n";
    return 3;
  }
  const int32_t hr = registerServer();
  char line[40];
  // The signed result prints as its unsigned bit pattern in eight upper-case hex digits; any
  // result with the top bit set, such as 0x80000000, is negative and gives exit 4.
  std::snprintf(line, sizeof line, "regserver: hr 0x%08" PRIX32 "\n", static_cast<uint32_t>(hr));
  out << line;
  return hr < 0 ? 4 : 0;
}

}  // namespace Quorvel::Engine
