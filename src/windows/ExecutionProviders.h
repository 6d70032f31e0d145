#pragma once
// Which accelerated execution provider a session gets. The model table asks for "the GPU provider" on a
// device; this appends whatever accelerated provider the bound runtime offers on this platform (DirectML
// where the runtime has it) and says which one it was, so the provider line tells the truth. A runtime
// that offers none (the Linux processor runtime) leaves the session on its default provider.
#include <cstdint>
#include <string>

struct OrtSessionOptions;

namespace Quorvel::Windows {

class OrtRuntime;

// Appends the runtime's accelerated provider for deviceId to options. Returns its short name ("DML"), or an
// empty text when the runtime offers none. A provider the runtime lists but whose entry is missing, or a
// failing append, raises an error: there is no fallback to the processor then.
std::string AppendAcceleratedProvider(const OrtRuntime& runtime, OrtSessionOptions* options,
                                      int32_t deviceId);

}  // namespace Quorvel::Windows
