#pragma once
// A shared library opened with dlopen and closed when the owner goes away.
#include <string>

namespace Quorvel::Platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Opens a library by path or by name (a bare name goes through the loader's search). On failure the
  // result is empty and error holds the loader's text.
  static DynamicLibrary Open(const std::string& pathOrName, std::string& error);

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, or nullptr when the library does not export it.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace Quorvel::Platform
