#pragma once
#include <string>

namespace Quorvel::Platform {

// The longest thread name the system keeps, in bytes without the terminating zero.
inline constexpr size_t kMaxThreadName = 15;

// Names the calling thread; false when the system refuses (a name longer than kMaxThreadName bytes).
bool NameCurrentThread(const char* name) noexcept;

// The calling thread's name as the system keeps it; empty when it cannot be read.
std::string CurrentThreadName();

}  // namespace Quorvel::Platform
