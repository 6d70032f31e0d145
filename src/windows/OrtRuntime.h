#pragma once
// The ONNX Runtime of the process, bound at first use: its shared library is opened with dlopen, its
// function table taken from OrtGetApiBase, and one environment created and shared by every session. The
// library loads and works without the runtime; a missing runtime shows when the first backend is built.
//
// Where the runtime is looked for, in order:
//   QUORVEL_ONNXRUNTIME_LIB   a path to libonnxruntime.so.1 (only that path is tried when set);
//   the installed copy        the path compiled in from the build's ONNX Runtime folder;
//   libonnxruntime.so.1       through the system loader's search (LD_LIBRARY_PATH, ld.so.cache).
#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>

#include "core/errors/Exceptions.h"
#include "platform/loader/DynamicLibrary.h"
#include "windows/OrtHandles.h"

namespace Quorvel::Windows {

// A failed runtime call: the status's message and its error code.
class OnnxRuntimeError : public Core::SystemError {
 public:
  OnnxRuntimeError(int code, const std::string& message)
      : Core::SystemError("ONNX Runtime: " + message + " (error code " + std::to_string(code) + ")"),
        code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class OrtRuntime {
 public:
  // The function table version asked of the runtime; everything used here exists since then.
  static constexpr uint32_t kApiVersion = 14;
  static constexpr const char* kLibraryVariable = "QUORVEL_ONNXRUNTIME_LIB";
  static constexpr const char* kSoname = "libonnxruntime.so.1";

  // Binds the runtime on the first call (safe under concurrent first use); raises a SystemError naming
  // where it looked when it cannot. A failed bind is tried again at the next call.
  static OrtRuntime& Instance();
  // The bound table, or nullptr before the first successful bind.
  static const OrtApi* BoundApi();

  const OrtApi& Api() const { return *api_; }
  OrtEnv* Env() const { return env_.get(); }
  const OrtMemoryInfo* CpuMemory() const { return cpuMemory_.get(); }
  // An export of the runtime's library (a provider entry), or nullptr.
  void* Symbol(const char* name) const { return library_.Symbol(name); }
  const std::string& LibraryPath() const { return libraryPath_; }
  std::string Version() const;

  // Turns a failed call's status into an OnnxRuntimeError; releases the status in every case.
  void Check(OrtStatus* status) const;

  OrtRuntime(const OrtRuntime&) = delete;
  OrtRuntime& operator=(const OrtRuntime&) = delete;

 private:
  OrtRuntime();

  Platform::DynamicLibrary library_;
  std::string libraryPath_;
  const OrtApiBase* base_ = nullptr;
  const OrtApi* api_ = nullptr;
  UniqueOrtEnv env_;
  UniqueOrtMemoryInfo cpuMemory_;
};

}  // namespace Quorvel::Windows
