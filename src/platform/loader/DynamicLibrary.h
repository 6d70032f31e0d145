#pragma once
// A shared library opened with dlopen and closed when the owner goes away.
#include <filesystem>
#include <optional>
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
  // Loads the file at `path`; nothing on failure, with the loader's text in `error`.
  static std::optional<DynamicLibrary> Load(const std::filesystem::path& path, std::string& error);

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, or nullptr (with the loader's text in `error` when one is given).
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
