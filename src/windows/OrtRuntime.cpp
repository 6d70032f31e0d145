#include "windows/OrtRuntime.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/parameters/Settings.h"
#include "platform/process/Environment.h"

#ifndef QUORVEL_ONNXRUNTIME_DEFAULT_LIB
#define QUORVEL_ONNXRUNTIME_DEFAULT_LIB ""
#endif

namespace Quorvel::Windows {
namespace {

// Set once the runtime is bound; the handle wrappers release through it.
std::atomic<const OrtApi*> boundApi{nullptr};

using GetApiBaseFn = const OrtApiBase* (*)();

// Unless this variable is "1" when it creates its environment, the runtime's Linux build starts a
// telemetry system: it writes fixed names in $TMPDIR through any link planted there, keeps an event
// database under the home folder, and recurses over the command line deeply enough to overflow a small
// stack. No other switch acts before those files are written, so the library sets the variable in its own
// process. Changing the environment can race with another thread reading it, so this happens once per
// process, before the runtime is opened, under the lock of the library's own environment reads, and not at
// all when the value is already "1".
constexpr const char* kTelemetryVariable = "ORT_DISABLE_TELEMETRY";

void DisableRuntimeTelemetry() {
  static std::once_flag once;
  std::call_once(once, [] { Platform::SetEnvironment(kTelemetryVariable, "1"); });
}

}  // namespace

const OrtApi* OrtRuntime::BoundApi() {
  return boundApi.load(std::memory_order_acquire);
}

OrtRuntime& OrtRuntime::Instance() {
  // Never destroyed: sessions behind handles that are never freed may still exist at exit, and unloading
  // the runtime or releasing its environment under them would crash. A throwing constructor leaves
  // nothing behind and the next call tries again.
  static OrtRuntime& runtime = *new OrtRuntime();
  return runtime;
}

OrtRuntime::OrtRuntime() {
  DisableRuntimeTelemetry();
  std::vector<std::string> candidates;
  const auto configured = Core::Parameters::Settings::Get(kLibraryVariable);
  if (configured && !configured->empty()) {
    candidates.push_back(*configured);
  } else {
    if (*QUORVEL_ONNXRUNTIME_DEFAULT_LIB) candidates.emplace_back(QUORVEL_ONNXRUNTIME_DEFAULT_LIB);
    candidates.emplace_back(kSoname);
  }
  std::string tried;
  for (const auto& candidate : candidates) {
    std::string error;
    library_ = Platform::DynamicLibrary::Open(candidate, error);
    if (library_) {
      libraryPath_ = candidate;
      break;
    }
    if (!tried.empty()) tried += "; ";
    tried += error;
  }
  if (!library_) {
    throw Core::SystemError("ONNX Runtime could not be loaded: " + tried + " (set " + kLibraryVariable +
                            " to the path of " + kSoname + ")");
  }

  const auto getApiBase = reinterpret_cast<GetApiBaseFn>(library_.Symbol("OrtGetApiBase"));
  if (!getApiBase) throw Core::SystemError(libraryPath_ + " is not ONNX Runtime: it has no OrtGetApiBase");
  base_ = getApiBase();
  api_ = base_ ? base_->GetApi(kApiVersion) : nullptr;
  if (!api_) {
    throw Core::SystemError("ONNX Runtime " + Version() + " at " + libraryPath_ +
                            " does not offer API version " + std::to_string(kApiVersion));
  }

  boundApi.store(api_, std::memory_order_release);
  try {
    OrtMemoryInfo* memory = nullptr;
    Check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    cpuMemory_.reset(memory);
    OrtEnv* env = nullptr;
    // Errors only: the runtime's warnings about the models would fill the host's standard error.
    Check(api_->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "quorvel", &env));
    env_.reset(env);
  } catch (...) {
    env_.reset();
    cpuMemory_.reset();
    boundApi.store(nullptr, std::memory_order_release);
    throw;
  }
}

std::string OrtRuntime::Version() const {
  const char* text = base_ && base_->GetVersionString ? base_->GetVersionString() : nullptr;
  return text ? text : "(unknown version)";
}

void OrtRuntime::Check(OrtStatus* status) const {
  if (!status) return;
  // Take both values before the status is released; release it even if copying the text fails.
  UniqueOrtStatus owned(status);
  const int code = static_cast<int>(api_->GetErrorCode(status));
  const char* message = api_->GetErrorMessage(status);
  throw OnnxRuntimeError(code, message ? message : "");
}

}  // namespace Quorvel::Windows
