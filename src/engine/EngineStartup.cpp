/*
 * Brings the engine up in a fixed order and then runs it. StartEngine opens or creates the shared
 * parameter section, starts the camera, loads the face library and initialises it with the models
 * folder. Each failing step writes its line and returns early, and the EngineStart it fills keeps
 * ExitCode at 1 until every step has succeeded. RunEngine builds the frame hand-over and the
 * processing loop from that result, starts the capture thread and then gives the main thread to
 * the loop.
 */
#include "engine/EngineStartup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "engine/ProcessingLoop.h"
#include "engine/StartupPaths.h"
#include "engine/capture/CaptureThread.h"
#include "engine/capture/FrameHandOver.h"

namespace Quorvel::Engine {

EngineStart StartEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras,
                        std::ostream& out, const EngineEnvironment& environment, std::ostream& err) {
  EngineStart start;
  const LibraryFolder library = ChooseLibraryFolder(options.ProgramFolder, options.DeveloperLibraryDir);
  start.TextFolder = ChooseTextFolder(options.ProgramFolder);

  start.Names = SectionNames::WithSuffix(environment.Get("QUORVEL_SECTION_SUFFIX").value_or(""),
                                         environment.Get("XDG_RUNTIME_DIR"));
  auto opened = ParamSection::CreateOrOpen(start.Names.paramSection, start.Names.runtimeFolder);
  if (!opened.section) {
    // A failure to map and a failure to create get different lines on out; the reason for the
    // refusal goes to err.
    out << (opened.failure == Platform::SharedMemory::Failure::Map ? "engine: map failed\n"
                                                                   : "engine: shm create failed\n");
    out.flush();
    err << DescribeRefusal(opened.refusal, start.Names.runtimeFolder) << "\n" << std::flush;
    return start;
  }
  start.Section = std::move(opened.section);
  ParamSection& section = *start.Section;
  // A section that a peer has cut short since it was mapped is refused, as a smaller one found here is.
  std::optional<ParamBlock> found;
  // The preview sequence is reset first. A newly created section is then given defaults, while an
  // existing one must yield a readable block, whose enabled flag and sliders are kept.
  const bool usable = section.Preview().ResetSequence() &&
                      (opened.created ? section.WriteDefaults() : (found = section.ReadBlock()).has_value());
  if (!usable) {
    out << "engine: map failed\n";
    out.flush();
    err << "engine: the parameter section "
        << Platform::SharedMemory::FileSystemPath(start.Names.paramSection)
        << " was cut short while the engine started (another program cut it, or its file system ran out of "
           "room); start the engine again\n"
        << std::flush;
    return start;
  }
  if (found)
    out << "engine: reopened the UI's param section, keeping its enabled=" << found->enabled
        << " and sliders\n";

  start.Camera = StartCamera(cameras, start.TextFolder, out, environment);
  // A nonzero exit code from the camera result becomes the engine's own, in place of the default
  // 1.
  if (start.Camera.ExitCode != 0) {
    start.ExitCode = start.Camera.ExitCode;
    return start;
  }

  std::string error;
  start.Face = FaceLibrary::Load(library.folder / FaceLibraryFileName, error);
  if (!start.Face) {
    out << error << "\n";
    return start;
  }
  // Kept loaded because the loop goes on calling the process function pointer bound from this
  // library.
  start.Face->KeepForProcess();
  // A section cut short by now is reported by the loop.
  if (start.Face->Version()) (void)section.WriteVersion(start.Face->Version()());

  start.ModelsFolder =
      ChooseModelsFolder(options.ProgramFolder, library.besideProgram, options.DeveloperModelsDir);
  start.Handle = start.Face->Init()(start.ModelsFolder.c_str(), "");
  // A null handle counts as failure and leaves ExitCode at 1.
  if (!start.Handle) {
    out << "engine: quorvel_init failed\n";
    return start;
  }

  const CaptureGeometry& g = start.Camera.Geometry;
  char line[200];
  // The 200-byte buffer bounds the line; snprintf truncates a long FourCC text rather than
  // overflowing.
  std::snprintf(line, sizeof line,
                "engine: streaming cap %ux%u (%s) -> proc %ux%u (DS=%u, MF capture + de-age)\n",
                g.CaptureWidth, g.CaptureHeight, start.Camera.FourCc.c_str(), g.ProcessingWidth,
                g.ProcessingHeight, g.Downscale);
  out << line << std::flush;
  start.ExitCode = 0;
  return start;
}

int RunEngine(const EngineOptions& options, Platform::Camera::ICameraSystem& cameras, std::ostream& out,
              const EngineEnvironment& environment, const std::function<bool()>& stop, std::ostream& err) {
  EngineStart start = StartEngine(options, cameras, out, environment, err);
  if (start.ExitCode != 0) return start.ExitCode;

  // Every buffer and the hand-over lock exist before the capture thread starts.
  const CaptureGeometry& g = start.Camera.Geometry;
  // Sized to the processing frame; the loop's constructor checks that this size matches the
  // processing size.
  auto handOver = std::make_shared<FrameHandOver>(g.ProcessingBytes());
  FrameBusLink frameBus(start.Names.frameBus);
  ProcessingLoop loop(*handOver, start.Face->Process(), start.Handle, *start.Section, frameBus,
                      LoopSizes{g.ProcessingWidth, g.ProcessingHeight, start.Camera.PublishWidth,
                                start.Camera.PublishHeight, start.Camera.Resample},
                      out, err);
  try {
    // The camera reader moves into the capture thread. Only a std::system_error from starting that
    // thread is caught here, and it becomes exit code 1.
    CaptureThread::Start(std::move(start.Camera.Reader), g, start.TextFolder, handOver);
  } catch (const std::system_error& e) {
    out << "engine: capture thread start failed (" << e.what() << ")\n";
    return 1;
  }
  // RunForever never returns, so Run is reached only when stop is given.
  if (!stop) loop.RunForever();
  loop.Run(stop);
  return 0;
}

}  // namespace Quorvel::Engine
