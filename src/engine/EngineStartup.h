#pragma once
// Normal start-up of QuorvelEngine, from the folders to the endless processing loop.
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>

#include "engine/FaceLibrary.h"
#include "engine/SharedSections.h"
#include "engine/capture/CameraStartup.h"
#include "engine/capture/EngineEnvironment.h"
#include "platform/camera/ICameraSystem.h"

namespace Quorvel::Engine {

struct EngineOptions {
  std::filesystem::path ProgramFolder;        // where the executable lies
  std::filesystem::path DeveloperLibraryDir;  // used when the face library is not beside the program
  std::filesystem::path DeveloperModelsDir;   // likewise for the models folder
};

// What start-up hands to the loop; everything in it lives for the rest of the process.
struct EngineStart {
  int ExitCode = 1;  // 0: ready for the loop
  SectionNames Names;
  std::filesystem::path TextFolder;
  std::filesystem::path ModelsFolder;
  std::optional<ParamSection> Section;
  CameraStartupResult Camera;
  std::optional<FaceLibrary> Face;
  void* Handle = nullptr;  // from quorvel_init; never freed
};

// Start-up up to and including the start line. On failure ExitCode is 1 (20 for a camera below
// 1280x720) and its "engine: " line has been written to `out`; a refused parameter section is explained
// on `err`. QUORVEL_SECTION_SUFFIX (letters, digits, "_", "-") gives both shared sections names of their
// own; XDG_RUNTIME_DIR, when it is a private folder, holds the parameter section.
EngineStart StartEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras,
                        std::ostream& out, const EngineEnvironment& environment,
                        std::ostream& err = std::cerr);

// Start-up, then the capture thread and the processing loop, which never returns unless `stop` is given
// (for tests: asked after every round, and the loop ends once it answers true, returning 0); otherwise
// returns only a start-up failure's exit code.
int RunEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras, std::ostream& out,
              const EngineEnvironment& environment, const std::function<bool()>& stop = {},
              std::ostream& err = std::cerr);

}  // namespace Quorvel::Engine
