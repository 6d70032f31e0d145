/*
 * Owns one dlopen handle: the destructor and move assignment close it, and moves empty the source
 * so only one owner closes it. Open fills error with the loader's text, Load wraps Open's result
 * in an optional, and Symbol looks up exports in the open handle.
 */
#include "platform/loader/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace Quorvel::Platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary DynamicLibrary::Open(const std::string& pathOrName, std::string& error) {
  // Cleared first, so the text read after a failure is this dlopen's.
  dlerror();
  // RTLD_NOW resolves every symbol now, so a missing dependency fails the open itself.
  void* handle = dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    error = text ? text : "cannot open " + pathOrName;
    return {};
  }
  error.clear();
  return DynamicLibrary(handle);
}

std::optional<DynamicLibrary> DynamicLibrary::Load(const std::filesystem::path& path, std::string& error) {
  DynamicLibrary library = Open(path.string(), error);
  if (!library) return std::nullopt;
  return library;
}

void* DynamicLibrary::Symbol(const char* name, std::string* error) const {
  if (!handle_) {
    if (error) *error = "library not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address && error) {
    const char* text = dlerror();
    *error = text ? text : std::string("no symbol ") + name;
  }
  return address;
}

}  // namespace Quorvel::Platform
