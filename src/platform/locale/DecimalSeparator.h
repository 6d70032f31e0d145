#pragma once
#include <string>

namespace Quorvel::Platform {

// The decimal separator of the calling thread's current C locale (LC_NUMERIC: the thread's own from
// uselocale, else the process's from setlocale); "." when the locale names none.
std::string DecimalSeparator();

}  // namespace Quorvel::Platform
