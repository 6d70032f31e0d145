// Start-up with a fake camera and the stub face library placed where start-up looks for the real one.
#include "engine/EngineStartup.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/DeveloperFolders.h"
#include "engine/StartupPaths.h"
#include "platform/loader/DynamicLibrary.h"
#include "support/FakeCameraSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvel::Engine;
using Quorvel::Platform::SharedMemory;
using namespace QuorvelTest;

// Each test gets its own temporary tree: a program folder, a developer library folder and a
// developer models path. It also gets a fake camera system and a captured output stream, all of
// which Start() hands to StartEngine.
class EngineStartupTest : public ::testing::Test {
 protected:
  fs::path root;
  EngineOptions options;
  std::string suffix;
  FakeCameraSystem cameras;
  std::ostringstream out;

  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id keeps separate test runs apart, and the static counter keeps tests in one
    // process apart. For example, two tests in process 4321 get "start4321-0" and "start4321-1",
    // so neither reopens the other's sections.
    suffix = "start" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    char dir[] = "/tmp/quorvel_start_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
    options.ProgramFolder = root / "bin";
    options.DeveloperLibraryDir = root / "dev";
    // This models path is never created. A test below still expects start-up to hand it to the
    // library as given.
    options.DeveloperModelsDir = root / "devmodels";
    fs::create_directories(options.ProgramFolder);
    fs::create_directories(options.DeveloperLibraryDir);
  }
  void TearDown() override {
    // The names are rebuilt from the same suffix, so the sections this test's starts created are
    // removed. Otherwise a section would outlive the test in the system.
    const SectionNames names = SectionNames::WithSuffix(suffix);
    SharedMemory::Remove(names.paramSection);
    SharedMemory::Remove(names.frameBus);
    fs::remove_all(root);
  }
  void AddCamera() { cameras.AddDevice("HD Webcam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)}); }
  void PlaceLibrary(const fs::path& folder, const char* file = QUORVEL_STUB_FACE) {
    // copy_file with default options fails if the target already exists, so each folder can take
    // the library only once per test.
    fs::copy_file(file, folder / FaceLibraryFileName);
  }
  EngineStart Start() {
    return StartEngine(options, cameras, out,
                       EngineEnvironment::FromTable({{"QUORVEL_SECTION_SUFFIX", suffix}}));
  }
  // What the stub loaded from `folder` was initialised with.
  static std::string StubText(const fs::path& folder, const char* function) {
    using TextFn = const char* (*)();
    std::string error;
    // On a failed load the loader's error text is returned instead of the stub's text, so the
    // failure shows up in the comparing assertion.
    auto lib = Quorvel::Platform::DynamicLibrary::Load(folder / FaceLibraryFileName, error);
    if (!lib) return error;
    return lib->Function<TextFn>(function)();
  }
  static std::string InitModels(const fs::path& folder) { return StubText(folder, "stub_init_models"); }
  static std::string InitExtra(const fs::path& folder) { return StubText(folder, "stub_init_extra"); }
};

TEST_F(EngineStartupTest, LibraryBesideTheProgramIsInitialisedAndTheStartLineFollows) {
  AddCamera();
  PlaceLibrary(options.ProgramFolder);
  const EngineStart start = Start();
  ASSERT_EQ(start.ExitCode, 0) << out.str();
  EXPECT_EQ(out.str(),
            "engine: streaming cap 1280x720 (NV12) -> proc 1280x720 (DS=1, MF capture + de-age)\n");
  EXPECT_NE(start.Handle, nullptr);
  EXPECT_FALSE(start.Camera.Resample);
  // No models folder beside the program: the one beside the program folder, untested.
  EXPECT_EQ(InitModels(options.ProgramFolder), (options.ProgramFolder / ".." / "models").string());
  EXPECT_EQ(InitExtra(options.ProgramFolder), "");
  // start.Section is still mapped here. The stub's version string is read straight from the
  // version field of the parameter block.
  const char* version =
      reinterpret_cast<const char*>(start.Section->Data() + Layout::ParamBlockOffset + Layout::BlockVersion);
  EXPECT_STREQ(version, "stub-face-1.0");
}

TEST_F(EngineStartupTest, ModelsFolderFollowsWhereTheLibraryWasFound) {
  AddCamera();
  PlaceLibrary(options.ProgramFolder);
  fs::create_directory(options.ProgramFolder / "models");
  ASSERT_EQ(Start().ExitCode, 0) << out.str();
  EXPECT_EQ(InitModels(options.ProgramFolder), (options.ProgramFolder / "models").string());
}

TEST_F(EngineStartupTest, WithoutTheLibraryBesideTheDeveloperFoldersServe) {
  AddCamera();
  PlaceLibrary(options.DeveloperLibraryDir);
  // The library is missing from the program folder, so the models folder comes from the developer
  // setting even though one exists beside the program.
  fs::create_directory(options.ProgramFolder / "models");  // not used: the library is not beside
  ASSERT_EQ(Start().ExitCode, 0) << out.str();
  EXPECT_EQ(InitModels(options.DeveloperLibraryDir), options.DeveloperModelsDir.string());
}

// A copied or installed engine has no build folder to fall back on: the library beside it or the system
// loader's own search, never a folder other users may write.
TEST(DeveloperFolders, NoneCompiledInUnlessTheBuildAsksForThem) {
  const DeveloperFolders folders = BuiltInDeveloperFolders();
  // Which branch runs depends on how the build defined QUORVEL_TEST_ENGINE_DEV_FOLDERS.
  if (QUORVEL_TEST_ENGINE_DEV_FOLDERS) {
    EXPECT_EQ(folders.library, fs::path(QUORVEL_BINARY_DIR));
    EXPECT_EQ(folders.models, fs::path(QUORVEL_SOURCE_DIR) / "models");
  } else {
    EXPECT_TRUE(folders.library.empty()) << folders.library;
    EXPECT_TRUE(folders.models.empty()) << folders.models;
  }
}

TEST_F(EngineStartupTest, WithoutDeveloperFoldersOnlyTheSystemSearchIsTried) {
  AddCamera();
  options.DeveloperLibraryDir.clear();
  options.DeveloperModelsDir.clear();
  // With both developer folders cleared, the library under root is never found. The output must
  // not mention root at all, which shows no folder under it was searched.
  PlaceLibrary(root / "dev");  // where a developer folder would have been
  EXPECT_EQ(Start().ExitCode, 1);
  EXPECT_EQ(out.str().rfind("engine: libQuorvel.CApi.so load failed ", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find(root.string()), std::string::npos) << out.str();

  // With the library beside the program the models folder is found as usual.
  out.str("");
  // After the failed start, putting the library beside the program lets a second start in the same
  // test succeed.
  PlaceLibrary(options.ProgramFolder);
  ASSERT_EQ(Start().ExitCode, 0) << out.str();
  EXPECT_EQ(InitModels(options.ProgramFolder), (options.ProgramFolder / ".." / "models").string());
}

TEST(StartupPaths, ModelsFolderWithoutADeveloperFolder) {
  char dir[] = "/tmp/quorvel_paths_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path program = dir;
  // The order is: no models folder beside the program gives program/../models, a folder beside it
  // gives program/models, and a developer folder given wins over both.
  EXPECT_EQ(ChooseModelsFolder(program, false, {}), program / ".." / "models");
  fs::create_directory(program / "models");
  EXPECT_EQ(ChooseModelsFolder(program, false, {}), program / "models");
  EXPECT_EQ(ChooseModelsFolder(program, false, "/dev/models"), fs::path("/dev/models"));
  fs::remove_all(program);
}

TEST_F(EngineStartupTest, LibraryFailuresEndWithOne) {
  AddCamera();
  EngineStart start = Start();
  EXPECT_EQ(start.ExitCode, 1);
  const std::string missing = "engine: libQuorvel.CApi.so load failed ";
  EXPECT_EQ(out.str().rfind(missing, 0), 0u) << out.str();
  // The failure message names the developer path that was tried.
  EXPECT_NE(out.str().find((options.DeveloperLibraryDir / FaceLibraryFileName).string()), std::string::npos);
  EXPECT_EQ(out.str().find("streaming"), std::string::npos);

  out.str("");
  // This library loads but lacks the quorvel_init export, so start-up gets past loading and fails
  // one step later.
  PlaceLibrary(options.DeveloperLibraryDir, QUORVEL_STUB_NO_EXPORT);
  EXPECT_EQ(Start().ExitCode, 1);
  // The first start still maps the section, so this one finds it held.
  EXPECT_EQ(out.str(),
            "engine: reopened the UI's param section, keeping its enabled=1 and sliders\n"
            "engine: libQuorvel.CApi.so has no quorvel_init export\n");
}

TEST_F(EngineStartupTest, InitialisationFailureEndsWithOne) {
  AddCamera();
  // The expected output below shows that the stub's initialisation fails for this models folder.
  options.DeveloperModelsDir = root / "refuse-init";
  PlaceLibrary(options.DeveloperLibraryDir);
  EXPECT_EQ(Start().ExitCode, 1);
  EXPECT_EQ(out.str(), "engine: quorvel_init failed\n");
}

TEST_F(EngineStartupTest, CameraProblemIsReportedBeforeTheLibraryIsTried) {
  // Only a virtual camera is present, and no library was placed. Yet the message is about the
  // camera, so the camera check comes first.
  cameras.AddDevice("OBS Virtual Camera", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
  EXPECT_EQ(Start().ExitCode, 1);
  EXPECT_EQ(out.str(), "engine: no real camera (only virtual/none)\n");

  out.str("");
  // A second fake system is used because the fixture's one already holds the virtual camera.
  FakeCameraSystem small;
  small.AddDevice("Small Cam", {Mode(Cam::kSubtypeNv12, 640, 480, 30)});
  const EngineStart start =
      StartEngine(options, small, out, EngineEnvironment::FromTable({{"QUORVEL_SECTION_SUFFIX", suffix}}));
  // A camera below the minimum size ends with 20, a code distinct from the 1 used for the other
  // failures.
  EXPECT_EQ(start.ExitCode, 20);
  EXPECT_EQ(out.str(),
            "engine: camera 640x480 is below the 1280x720 minimum -- refusing to start (CAMERA_BELOW_MIN)\n");
}

}  // namespace
