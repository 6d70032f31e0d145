#pragma once
#include <cstdint>

namespace Quorvel::Core::Security {

// What a model container carries; stored in one byte and reported unchanged, even when it names no member.
enum class ModelPayload : uint8_t {
  File = 0,     // one model file; the only kind the loader accepts
  Archive = 1,  // declared, never accepted
};

}  // namespace Quorvel::Core::Security
