#pragma once
// Registration mode: load a server library, call its DllRegisterServer and report the result.
#include <ostream>

namespace Quorvel::Engine {

// Returns the exit code: 0 success, 2 the library would not load, 3 no DllRegisterServer, 4 failure code.
int RunRegistration(const char* libraryPath, std::ostream& out);

}  // namespace Quorvel::Engine
