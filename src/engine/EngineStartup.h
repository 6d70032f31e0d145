#pragma once
// Normal start-up of QuorvelEngine, from the folders to the endless processing loop.
#include <filesystem>
#include <ostream>

#include "engine/capture/EngineEnvironment.h"
#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Engine {

struct EngineOptions {
  std::filesystem::path ProgramFolder;        // where the executable lies
  std::filesystem::path DeveloperLibraryDir;  // used when the face library is not beside the program
  std::filesystem::path DeveloperModelsDir;   // likewise for the models folder
};

// Runs start-up and then the processing loop, which does not return; returns only a start-up failure's
// exit code (1, or 20 for a camera below 1280x720) after printing its "engine: " line to `out`.
// QUORVEL_SECTION_SUFFIX (letters, digits, "_", "-") gives both shared sections names of their own.
int RunEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras, std::ostream& out,
              const EngineEnvironment& environment);

}  // namespace Quorvel::Engine
