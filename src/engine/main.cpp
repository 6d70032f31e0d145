#include <clocale>
#include <cstring>
#include <iostream>

#include "engine/DeveloperFolders.h"
#include "engine/EngineStartup.h"
#include "engine/Registration.h"
#include "engine/StartupPaths.h"
#include "platform/camera/CameraSystem.h"

int main(int argc, char** argv) {
  // The user's number format, so that text the library writes for people reads as they expect; only
  // LC_NUMERIC, so that character classes and system messages stay those of the "C" locale.
  std::setlocale(LC_NUMERIC, "");
  using namespace Quorvel::Engine;
  if (argc >= 3 && std::strcmp(argv[1], "--regserver") == 0) {
    const int code = RunRegistration(argv[2], std::cout);
    std::cout.flush();
    return code;
  }
  EngineOptions options;
  options.ProgramFolder = ProgramFolder();
  const DeveloperFolders developer = BuiltInDeveloperFolders();
  options.DeveloperLibraryDir = developer.library;
  options.DeveloperModelsDir = developer.models;
  auto cameras = Quorvel::Platform::Camera::CreateCameraSystem();
  const int code = RunEngine(options, *cameras, std::cout, EngineEnvironment::Process());
  std::cout.flush();
  return code;
}
