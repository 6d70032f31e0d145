/*
 * Reads the locale's radix character, falling back to "." when nl_langinfo gives null or empty.
 */
#include "platform/locale/DecimalSeparator.h"

#include <langinfo.h>

namespace Quorvel::Platform {

std::string DecimalSeparator() {
  const char* radix = ::nl_langinfo(RADIXCHAR);
  return (radix && *radix) ? std::string(radix) : std::string(".");
}

}  // namespace Quorvel::Platform
