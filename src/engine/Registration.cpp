#include "engine/Registration.h"

#include <cinttypes>
#include <cstdint>
#include <string>

#include "platform/dynlib/DynamicLibrary.h"

namespace Quorvel::Engine {

int RunRegistration(const char* libraryPath, std::FILE* out) {
  using RegisterServerFn = int32_t (*)();
  std::string error;
  auto library = Platform::DynamicLibrary::Load(libraryPath, error);
  if (!library) {
    std::fprintf(out, "regserver: LoadLibrary failed %s\n", error.c_str());
    return 2;
  }
  auto registerServer = library->Function<RegisterServerFn>("DllRegisterServer");
  if (!registerServer) {
    std::fprintf(out, "regserver: no DllRegisterServer export\n");
    return 3;
  }
  const int32_t hr = registerServer();
  std::fprintf(out, "regserver: hr 0x%08" PRIX32 "\n", static_cast<uint32_t>(hr));
  return hr < 0 ? 4 : 0;
}

}  // namespace Quorvel::Engine
