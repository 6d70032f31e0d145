#pragma once
// Reads and writes of a shared-memory mapping that survive a peer cutting the object short. Touching a
// page past the object's new end raises SIGBUS, which would end the process; inside these calls such a
// fault on the calling thread ends the call with false instead, and the bytes it had reached are written
// or not. A SIGBUS anywhere else keeps its usual effect (the handler that was there before, or the end of
// the process).
#include <cstddef>
#include <cstdint>

namespace Quorvel::Platform {

// memcpy; false when the mapping faulted.
bool GuardedCopy(void* to, const void* from, size_t size) noexcept;
// memset; false when the mapping faulted.
bool GuardedFill(void* to, uint8_t value, size_t size) noexcept;

// Atomic operations on a naturally aligned 32-bit value, with a full barrier; false when it faulted.
bool GuardedFetchAdd(int32_t* at, int32_t delta) noexcept;
bool GuardedStore(int32_t* at, int32_t value) noexcept;
bool GuardedLoad(const int32_t* at, int32_t& value) noexcept;

}  // namespace Quorvel::Platform
