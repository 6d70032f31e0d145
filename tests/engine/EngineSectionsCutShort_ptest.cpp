// The engine in a process of its own (start-up, capture thread and processing loop over an endless fake
// 1280x720 camera and the stub face library) while this process cuts its two sections short and grows
// them again, over and over during frames. Touching a lost page would end the engine with SIGBUS.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/EngineStartup.h"
#include "engine/SharedSections.h"
#include "engine/StartupPaths.h"
#include "support/FakeCameraSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvel::Engine;
using namespace QuorvelTest;
using namespace std::chrono_literals;

volatile sig_atomic_t stopRequested = 0;
constexpr const char* kConnected = "engine: connected to MF virtual-camera frame bus\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EngineSectionsCutShortTest : public ::testing::Test {
 protected:
  fs::path root;
  const std::string suffix = "cut" + std::to_string(::getpid());
  const SectionNames names = SectionNames::WithSuffix(suffix);
  pid_t engine = -1;

  void SetUp() override {
    char dir[] = "/tmp/quorvel_cut_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
    fs::create_directories(root / "bin");
    fs::copy_file(QUORVEL_STUB_FACE, root / "bin" / FaceLibraryFileName);
    ::shm_unlink(names.paramSection.c_str());
    ::shm_unlink(names.frameBus.c_str());
  }
  void TearDown() override {
    if (engine > 0) {
      ::kill(engine, SIGKILL);
      ::waitpid(engine, nullptr, 0);
    }
    ::shm_unlink(names.paramSection.c_str());
    ::shm_unlink(names.frameBus.c_str());
    fs::remove_all(root);
  }

  // The engine's side: RunEngine until SIGTERM, standard output and error into files.
  [[noreturn]] void RunEngineChild() {
    const int out = ::open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((root / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(90);
    struct sigaction term {};
    term.sa_handler = [](int) { stopRequested = 1; };
    ::sigaction(SIGTERM, &term, nullptr);

    FakeCameraSystem cameras;
    auto device = cameras.AddDevice("HD Webcam", {Mode(Cam::kSubtypeNv12, 1280, 720, 30)});
    const auto frame = MakeRgb32Frame(1280, 720, 1280 * 4);
    device->Endless = [&frame] {
      FakeRead read = FakeRead::Frame(frame);
      read.Before = [] { std::this_thread::sleep_for(2ms); };  // a camera's pace, not a busy loop
      return read;
    };
    EngineOptions options;
    options.ProgramFolder = root / "bin";
    const int code = RunEngine(options, cameras, std::cout,
                               EngineEnvironment::FromTable({{"QUORVEL_SECTION_SUFFIX", suffix}}),
                               [] { return stopRequested != 0; });
    std::cout.flush();
    std::cerr.flush();
    ::_exit(code);  // the capture thread still runs: no static destructors
  }

  // Waits for `line` in the engine's standard output.
  bool WaitForOutput(const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      if (ReadFile(root / "out.txt").find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  static int32_t Sequence(int fd) {
    int32_t sequence = -1;
    return ::pread(fd, &sequence, 4, 0) == 4 ? sequence : -1;
  }
  // Waits until the frame bus has counted `frames` more frames.
  static bool WaitForFrames(int fd, int32_t frames) {
    const int32_t start = Sequence(fd);
    for (int i = 0; i < 2000; ++i) {
      if (Sequence(fd) >= start + frames) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Cuts the object to one page and grows it back, again and again, with pauses of 0 to 3 ms so that
  // the cuts land at every point of the engine's frame.
  static void CutAndGrow(int fd, off_t size, int rounds) {
    for (int k = 0; k < rounds; ++k) {
      ASSERT_EQ(::ftruncate(fd, 4096), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(500 * (k % 7)));
      ASSERT_EQ(::ftruncate(fd, size), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (k % 5)));
    }
  }
};

TEST_F(EngineSectionsCutShortTest, EngineKeepsPublishingAndEndsWhenAsked) {
  // The virtual camera's frame bus exists before the engine starts.
  const int bus = ::shm_open(names.frameBus.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(bus, 0);
  ASSERT_EQ(::ftruncate(bus, static_cast<off_t>(Layout::FrameBusSize)), 0);

  engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) RunEngineChild();

  ASSERT_TRUE(WaitForOutput(kConnected)) << ReadFile(root / "out.txt");
  const int param = ::shm_open(names.paramSection.c_str(), O_RDWR, 0);
  ASSERT_GE(param, 0);
  ASSERT_TRUE(WaitForFrames(bus, 3));

  CutAndGrow(param, static_cast<off_t>(Layout::ParamSectionSize), 400);
  // Frames keep reaching the frame bus while the parameter section is short.
  ASSERT_EQ(::ftruncate(param, 4096), 0);
  EXPECT_TRUE(WaitForFrames(bus, 3));
  ASSERT_EQ(::ftruncate(param, static_cast<off_t>(Layout::ParamSectionSize)), 0);

  CutAndGrow(bus, static_cast<off_t>(Layout::FrameBusSize), 400);
  // Grown again for good, the frame bus is used again.
  EXPECT_TRUE(WaitForFrames(bus, 3));

  ASSERT_EQ(::kill(engine, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(engine, &status, 0), engine);
  engine = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string out = ReadFile(root / "out.txt"), err = ReadFile(root / "err.txt");
  EXPECT_EQ(
      out.rfind("engine: streaming cap 1280x720 (NV12) -> proc 1280x720 (DS=1, MF capture + de-age)\n", 0),
      0u)
      << out;
  EXPECT_EQ(err,
            "engine: param section was cut short; previews and slider reads pause until it is whole again\n");
  // Reconnecting after each cut is silent: whoever can cut the bus short cannot flood standard output.
  size_t announced = 0;
  for (size_t at = out.find(kConnected); at != std::string::npos; at = out.find(kConnected, at + 1))
    ++announced;
  EXPECT_EQ(announced, 1u) << out.size() << " bytes of output";
  ::close(param);
  ::close(bus);
}

}  // namespace
