/*
 * Returns the compiled-in development folders only when both macros are defined; otherwise both
 * paths stay empty.
 */
#include "engine/DeveloperFolders.h"

namespace Quorvel::Engine {

DeveloperFolders BuiltInDeveloperFolders() {
#if defined(QUORVEL_DEV_LIBRARY_DIR) && defined(QUORVEL_DEV_MODELS_DIR)
  return {QUORVEL_DEV_LIBRARY_DIR, QUORVEL_DEV_MODELS_DIR};
#else
  return {};
#endif
}

}  // namespace Quorvel::Engine
