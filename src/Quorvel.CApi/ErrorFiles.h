#pragma once
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quorvel::CApi {

// The error files of the exported functions. Each write replaces the whole file (UTF-8, owner-only) and
// never fails: a file that cannot be written is left as it was.
class ErrorFiles {
 public:
  static constexpr const char* kInitFile = "quorvel_init_error.txt";
  static constexpr const char* kProcessFile = "quorvel_last_process_error.txt";
  static constexpr const char* kFixedFile = "last_process_error.txt";
  static constexpr const char* kFixedFolder = "/var/tmp/quorvel";

  // The failure's kind (its type name) and message: "Quorvel::Core::ArgumentError: src must be W*H*3".
  static std::string FailureText(const std::exception_ptr& failure);

  static std::filesystem::path InitPath();
  static std::filesystem::path ProcessPath();
  static std::filesystem::path FixedFolder();

  // quorvel_init: quorvel_init_error.txt in the temporary folder.
  static void WriteInit(std::string_view text) noexcept;
  // quorvel_process: quorvel_last_process_error.txt in the temporary folder.
  static void WriteProcess(std::string_view text) noexcept;
  // quorvel_process_residual and quorvel_compose_cached: last_process_error.txt in the fixed folder,
  // only when that folder exists; it is never created.
  static void WriteFixed(std::string_view text) noexcept;

  // Tests point the fixed folder elsewhere; an empty path restores it.
  static void SetFixedFolderForTesting(std::filesystem::path folder);
};

}  // namespace Quorvel::CApi
