/*
 * Wraps the pthread calls that set the calling thread's name and read it back, reporting a refusal
 * as false and a failed read as an empty string.
 */
#include "platform/threads/ThreadName.h"

#include <pthread.h>

namespace Quorvel::Platform {

bool NameCurrentThread(const char* name) noexcept {
  return ::pthread_setname_np(::pthread_self(), name) == 0;
}

std::string CurrentThreadName() {
  char buffer[kMaxThreadName + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace Quorvel::Platform
