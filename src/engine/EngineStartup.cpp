#include "engine/EngineStartup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "engine/FaceLibrary.h"
#include "engine/ProcessingLoop.h"
#include "engine/SharedSections.h"
#include "engine/StartupPaths.h"
#include "engine/capture/CameraStartup.h"
#include "engine/capture/CaptureThread.h"
#include "engine/capture/FrameHandOver.h"

namespace Quorvel::Engine {

int RunEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras, std::ostream& out,
              const EngineEnvironment& environment) {
  const LibraryFolder library = ChooseLibraryFolder(options.ProgramFolder, options.DeveloperLibraryDir);
  const std::filesystem::path textFolder = ChooseTextFolder(options.ProgramFolder);

  const SectionNames names = SectionNames::WithSuffix(environment.Get("QUORVEL_SECTION_SUFFIX").value_or(""));
  auto opened = ParamSection::CreateOrOpen(names.paramSection);
  if (!opened.section) {
    out << (opened.failure == Platform::SharedMemory::Failure::Map ? "engine: map failed\n"
                                                                   : "engine: shm create failed\n");
    return 1;
  }
  ParamSection& section = *opened.section;
  section.Preview().ResetSequence();
  if (opened.created) {
    section.WriteDefaults();
  } else {
    out << "engine: reopened the UI's param section, keeping its enabled=" << section.ReadBlock().enabled
        << " and sliders\n";
  }

  CameraStartupResult camera = StartCamera(cameras, textFolder, out, environment);
  if (camera.ExitCode != 0) return camera.ExitCode;

  std::string error;
  auto face = FaceLibrary::Load(library.folder / FaceLibraryFileName, error);
  if (!face) {
    out << error << "\n";
    return 1;
  }
  face->KeepForProcess();
  if (face->Version()) section.WriteVersion(face->Version()());

  const std::filesystem::path models =
      ChooseModelsFolder(options.ProgramFolder, library.besideProgram, options.DeveloperModelsDir);
  // Never freed: the handle lives as long as the process.
  void* handle = face->Init()(models.c_str(), "");
  if (!handle) {
    out << "engine: quorvel_init failed\n";
    return 1;
  }

  const CaptureGeometry& g = camera.Geometry;
  char line[200];
  std::snprintf(line, sizeof line,
                "engine: streaming cap %ux%u (%s) -> proc %ux%u (DS=%u, MF capture + de-age)\n",
                g.CaptureWidth, g.CaptureHeight, camera.FourCc.c_str(), g.ProcessingWidth, g.ProcessingHeight,
                g.Downscale);
  out << line << std::flush;

  auto handOver = std::make_shared<FrameHandOver>(g.ProcessingBytes());
  FrameBusLink frameBus(names.frameBus);
  ProcessingLoop loop(*handOver, face->Process(), handle, section, frameBus,
                      LoopSizes{g.ProcessingWidth, g.ProcessingHeight, camera.PublishWidth,
                                camera.PublishHeight, camera.Resample},
                      out);
  try {
    CaptureThread::Start(std::move(camera.Reader), g, textFolder, handOver);
  } catch (const std::system_error& e) {
    out << "engine: capture thread start failed (" << e.what() << ")\n";
    return 1;
  }
  loop.RunForever();
}

}  // namespace Quorvel::Engine
