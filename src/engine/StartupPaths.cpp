/*
 * Works out the start-up folders from the executable's location: where the face library is loaded
 * from, where the text files go and which models folder to use, each preferring what lies beside
 * the program.
 */
#include "engine/StartupPaths.h"

#include <system_error>

namespace Quorvel::Engine {
namespace fs = std::filesystem;

namespace {
bool Exists(const fs::path& p) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as missing instead of throwing.
  return fs::exists(p, ec);
}
}  // namespace

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty folder then makes ChooseLibraryFolder take the developer folder.
  if (ec) return {};
  return exe.parent_path();
}

LibraryFolder ChooseLibraryFolder(const fs::path& programFolder, const fs::path& developerFolder) {
  if (!programFolder.empty() && Exists(programFolder / FaceLibraryFileName)) return {programFolder, true};
  return {developerFolder, false};
}

fs::path ChooseTextFolder(const fs::path& programFolder) {
  if (Exists(programFolder / UiProgramFileName)) return programFolder;
  // Example: /opt/q/bin without the user-interface program gives /opt/q.
  return programFolder.parent_path();
}

fs::path ChooseModelsFolder(const fs::path& programFolder, bool libraryBeside,
                            const fs::path& developerModels) {
  if (!libraryBeside && !developerModels.empty()) return developerModels;
  const fs::path inside = programFolder / "models";
  if (Exists(inside)) return inside;
  // Returned without checking that it exists.
  return programFolder / ".." / "models";
}

}  // namespace Quorvel::Engine
