#pragma once
// A shared library loaded with dlopen and closed with dlclose; failures carry dlerror's text.
#include <filesystem>
#include <optional>
#include <string>

namespace Quorvel::Platform {

class DynamicLibrary {
 public:
  // Loads the file at `path` (resolving its own dependencies at once). On failure `error` receives dlerror's
  // text and nothing is returned.
  static std::optional<DynamicLibrary> Load(const std::filesystem::path& path, std::string& error);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol, or null (with dlerror's text in `error` when one is given).
  void* Symbol(const char* name, std::string* error = nullptr) const;

  template <class Fn>
  Fn Function(const char* name, std::string* error = nullptr) const {
    return reinterpret_cast<Fn>(Symbol(name, error));
  }

  // Keeps the library loaded for the rest of the process.
  void Leak() { handle_ = nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace Quorvel::Platform
