#include <cstring>
#include <iostream>

#include "engine/EngineStartup.h"
#include "engine/Registration.h"
#include "engine/StartupPaths.h"
#include "platform/camera/CameraSystem.h"

int main(int argc, char** argv) {
  using namespace Quorvel::Engine;
  if (argc >= 3 && std::strcmp(argv[1], "--regserver") == 0) {
    const int code = RunRegistration(argv[2], std::cout);
    std::cout.flush();
    return code;
  }
  EngineOptions options;
  options.ProgramFolder = ProgramFolder();
  options.DeveloperLibraryDir = QUORVEL_DEV_LIBRARY_DIR;
  options.DeveloperModelsDir = QUORVEL_DEV_MODELS_DIR;
  auto cameras = Quorvel::Platform::Camera::CreateCameraSystem();
  const int code = RunEngine(options, *cameras, std::cout, EngineEnvironment::Process());
  std::cout.flush();
  return code;
}
