#pragma once
// The face-processing library, bound at run time by dlopen through its public C header only.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/loader/DynamicLibrary.h"
#include "quorvel.h"

namespace Quorvel::Engine {

using QuorvelInitFn = quorvel_init_fn;
using QuorvelProcessFn = quorvel_process_fn;
using QuorvelVersionFn = quorvel_version_fn;

class FaceLibrary {
 public:
  // Loads `file` and binds quorvel_init, quorvel_process and quorvel_version. On failure nothing is
  // returned and `error` holds the "engine: " line to print (without its line end).
  static std::optional<FaceLibrary> Load(const std::filesystem::path& file, std::string& error);

  QuorvelInitFn Init() const { return init_; }
  QuorvelProcessFn Process() const { return process_; }
  // May be null: the version text is then left as it is.
  QuorvelVersionFn Version() const { return version_; }

  // Keeps the library loaded for the rest of the process (its handle is never freed either).
  void KeepForProcess() { library_.Leak(); }

 private:
  explicit FaceLibrary(Platform::DynamicLibrary library) : library_(std::move(library)) {}
  Platform::DynamicLibrary library_;
  QuorvelInitFn init_ = nullptr;
  QuorvelProcessFn process_ = nullptr;
  QuorvelVersionFn version_ = nullptr;
};

}  // namespace Quorvel::Engine
