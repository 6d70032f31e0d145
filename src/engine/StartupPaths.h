#pragma once
// The folders start-up works out before anything else: where the program lies, where the face library is
// loaded from, where the text files go and which models folder the library gets.
#include <filesystem>

namespace Quorvel::Engine {

inline constexpr const char* FaceLibraryFileName = "libQuorvel.CApi.so";
inline constexpr const char* UiProgramFileName = "Glimmerox";

// The folder of the running executable (from /proc/self/exe); empty when it cannot be read.
std::filesystem::path ProgramFolder();

struct LibraryFolder {
  std::filesystem::path folder;
  bool besideProgram = false;
};

// The program folder when the face library lies in it, else the developer folder (empty when there is
// none: the library is then loaded by its bare name, through the system loader's own search).
LibraryFolder ChooseLibraryFolder(const std::filesystem::path& programFolder,
                                  const std::filesystem::path& developerFolder);

// The program folder when the user-interface program lies in it, else its parent.
std::filesystem::path ChooseTextFolder(const std::filesystem::path& programFolder);

// "models" in the program folder; the developer models folder when the library is not beside the program
// and there is one; "<program folder>/../models" when the program folder has no models folder.
std::filesystem::path ChooseModelsFolder(const std::filesystem::path& programFolder, bool libraryBeside,
                                         const std::filesystem::path& developerModels);

}  // namespace Quorvel::Engine
