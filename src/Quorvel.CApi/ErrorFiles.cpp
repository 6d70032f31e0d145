/*
 * Formats a caught failure as its demangled type name and message, and writes text to one of three
 * error files, swallowing any failure to write. Tests can redirect the fixed folder. A mutex
 * guards that override because the fixed folder can be read from any thread that calls an export.
 */
#include "Quorvel.CApi/ErrorFiles.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/files/PrivateFile.h"
#include "platform/files/TempFolder.h"

namespace Quorvel::CApi {
namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free; on a nonzero status or null result
  // the raw mangled name is used.
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return (status == 0 && text) ? std::string(text.get()) : std::string(name);
}

std::mutex& FixedMutex() {
  static std::mutex m;
  return m;
}
std::filesystem::path& FixedOverride() {
  static std::filesystem::path p;
  return p;
}

}  // namespace

std::string ErrorFiles::FailureText(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the only way to inspect an exception_ptr; anything not derived from
    // std::exception becomes "unknown failure".
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return Demangle(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::filesystem::path ErrorFiles::InitPath() {
  return Platform::TempFolder() / kInitFile;
}

std::filesystem::path ErrorFiles::ProcessPath() {
  return Platform::TempFolder() / kProcessFile;
}

std::filesystem::path ErrorFiles::FixedFolder() {
  std::lock_guard lock(FixedMutex());
  // The path is copied out under the lock so a concurrent test override cannot change it mid-read.
  return FixedOverride().empty() ? std::filesystem::path(kFixedFolder) : FixedOverride();
}

void ErrorFiles::WriteInit(std::string_view text) noexcept {
  // Catching everything, including a failure to build the path, is what keeps these functions
  // noexcept: an escaping exception would terminate the process.
  try {
    Platform::WritePrivateFile(InitPath(), text);
  } catch (...) {
  }
}

void ErrorFiles::WriteProcess(std::string_view text) noexcept {
  try {
    Platform::WritePrivateFile(ProcessPath(), text);
  } catch (...) {
  }
}

void ErrorFiles::WriteFixed(std::string_view text) noexcept {
  try {
    Platform::WritePrivateFileInFixedFolder(FixedFolder(), kFixedFile, text);
  } catch (...) {
  }
}

void ErrorFiles::SetFixedFolderForTesting(std::filesystem::path folder) {
  std::lock_guard lock(FixedMutex());
  FixedOverride() = std::move(folder);
}

}  // namespace Quorvel::CApi
