#pragma once
// Fallback folders for a development run, used only when the face library does not lie beside the
// program. They are compiled in only when the build asks for them (QUORVEL_ENGINE_DEV_FOLDERS): a copied
// or installed engine must never load code from a build folder that other users may be able to write.
#include <filesystem>

namespace Quorvel::Engine {

struct DeveloperFolders {
  std::filesystem::path library;  // empty: none; the system loader's own search applies
  std::filesystem::path models;   // empty: none; the models folder is looked for beside the program
};

DeveloperFolders BuiltInDeveloperFolders();

}  // namespace Quorvel::Engine
