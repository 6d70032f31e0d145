// Runs the built QuorvelEngine as a process: registration mode with small server libraries, and normal
// start-up on this machine, which has no camera (the parameter section is made or reopened first).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SharedSections.h"
#include "support/ChildProcess.h"
#include "support/SectionObjects.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Quorvel::Engine;
using Quorvel::Platform::SharedMemory;

struct RunResult {
  int exitCode = -1;
  std::string output;
  std::string error;  // standard error
};

// Runs `program` with `args`, the environment plus `extraEnv`, and collects its standard output. A
// process still running after a minute is killed (exit code -1) so that a hang cannot stall the suite.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv) {
  // A variable of extraEnv replaces the inherited one: the first of two of the same name would win.
  const auto replaced = [&](std::string_view entry) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = entry.substr(0, eq + 1);
    for (const auto& x : extraEnv)
      if (x.rfind(name, 0) == 0) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  char errorFile[] = "/tmp/quorvel_engine_err_XXXXXX";
  const int errorFd = ::mkstemp(errorFile);
  if (errorFd < 0) return {};
  ::unlink(errorFile);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  RunResult result;
  if (spawned != 0) {
    ::close(pipeFds[0]);
    ::close(errorFd);
    return result;
  }
  char buffer[4096];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(errorFd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    result.error.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  ::close(errorFd);
  return result;
}

TEST(EngineRegistration, ExitCodesAndMessages) {
  const struct {
    std::string library;
    int exitCode;
    std::string output;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {"/nonexistent/server.so", 2, "regserver: LoadLibrary failed *"},
      {QUORVEL_STUB_NO_EXPORT, 3, "regserver: no DllRegisterServer export\n"},
      {QUORVEL_STUB_REGSERVER_FAIL, 4, "regserver: hr 0x80004005\n"},
      {QUORVEL_STUB_REGSERVER_OK, 0, "regserver: hr 0x00000000\n"},
      {QUORVEL_STUB_REGSERVER_ONE, 0, "regserver: hr 0x00000001\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunProcess(QUORVEL_ENGINE_BINARY, {"--regserver", c.library}, {});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.library;
    if (c.output.back() == '*') {
      EXPECT_EQ(r.output.rfind(c.output.substr(0, c.output.size() - 1), 0), 0u) << r.output;
      EXPECT_NE(r.output.find("/nonexistent/server.so"), std::string::npos) << r.output;  // dlerror's text
    } else {
      EXPECT_EQ(r.output, c.output) << c.library;
    }
  }
}

TEST(EngineLocale, TheEngineTakesTheUsersNumberFormat) {
  // The stub reports the decimal separator of the process's numeric locale as its result.
  const std::string locales = "LOCPATH=" + std::string(QUORVEL_TEST_LOCALES_DIR);
  const struct {
    std::vector<std::string> env;
    std::string output;
  } cases[] = {
      {{locales, "LC_ALL=de_DE.UTF-8"}, "regserver: hr 0x0000002C\n"},
      {{locales, "LC_ALL=", "LANG=", "LC_NUMERIC=de_DE.UTF-8"}, "regserver: hr 0x0000002C\n"},
      {{locales, "LC_ALL=C"}, "regserver: hr 0x0000002E\n"},
  };
  for (const auto& c : cases) {
    const RunResult r =
        RunProcess(QUORVEL_ENGINE_BINARY, {"--regserver", QUORVEL_STUB_REGSERVER_LOCALE}, c.env);
    EXPECT_EQ(r.exitCode, 0) << c.env.back();
    EXPECT_EQ(r.output, c.output) << c.env.back();
  }
}

// Normal start-up of a copy of the engine in a folder of its own (so that its text files land there),
// with section names of its own.
class EngineStartupTest : public ::testing::Test {
 protected:
  fs::path root;
  fs::path programDir;
  fs::path engine;
  const std::string suffix = "ptest" + std::to_string(::getpid());
  const SectionNames names = SectionNames::WithSuffix(suffix);

  void SetUp() override {
    char dir[] = "/tmp/quorvel_engine_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root = dir;
    programDir = root / "bin";
    fs::create_directory(programDir);
    engine = programDir / "QuorvelEngine";
    fs::copy_file(QUORVEL_ENGINE_BINARY, engine);
    SharedMemory::Remove(names.paramSection);
  }
  void TearDown() override {
    SharedMemory::Remove(names.paramSection);
    SharedMemory::Remove(names.frameBus);
    fs::remove_all(root);
  }
  // The engine's own environment sets no runtime folder unless a test gives one, so that the sections
  // are where the test looks for them.
  RunResult Start(std::vector<std::string> args = {}, const std::string& runtimeFolder = "") {
    return RunProcess(engine.string(), args,
                      {"QUORVEL_SECTION_SUFFIX=" + suffix, "XDG_RUNTIME_DIR=" + runtimeFolder});
  }
  static double Slider(const uint8_t* section, size_t slot) {
    double v;
    std::memcpy(&v, section + Layout::ParamBlockOffset + Layout::BlockSliders + 8 * slot, 8);
    return v;
  }
  static int32_t Int(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  static double Double(const uint8_t* at) {
    double v;
    std::memcpy(&v, at, 8);
    return v;
  }
  static void SetSlider(uint8_t* section, size_t slot, double v) {
    std::memcpy(section + Layout::ParamBlockOffset + Layout::BlockSliders + 8 * slot, &v, 8);
  }
  void ExpectDefaults() { ExpectDefaultsIn(names.paramSection); }
  void ExpectDefaultsIn(const std::string& name) {
    // Looked at through a mapping of its own: the object has the full size and owner-only access.
    const int fd = QuorvelTest::OpenSectionObject(name, O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_size, 12442132);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    auto view = SharedMemory::Open(name, Layout::ParamSectionSize);
    ASSERT_TRUE(view);
    const uint8_t* s = view->Data();
    EXPECT_EQ(Int(s), 0);
    EXPECT_EQ(Int(s + Layout::ParamBlockOffset), 1);
    EXPECT_EQ(Double(s + Layout::ParamBlockOffset + Layout::BlockYounger), 1.0);
    for (size_t k = 0; k < Layout::SliderCount; ++k)
      EXPECT_EQ(Slider(s, k), (k == 29 || k == 30) ? 0.5 : 0.0) << k;
  }
};

TEST_F(EngineStartupTest, NoCameraCreatesTheSectionWithDefaultsAndEndsWithOne) {
  std::ofstream(programDir / "Glimmerox") << "";
  const RunResult r = Start();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
  ExpectDefaults();
  // With the user-interface program beside it, the camera list goes into the program folder.
  EXPECT_TRUE(fs::exists(programDir / "camera_list.txt"));
  EXPECT_FALSE(fs::exists(root / "camera_list.txt"));
}

TEST_F(EngineStartupTest, SwitchWithoutPathOrInCapitalsStartsNormally) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--regserver"},
        std::vector<std::string>{"--REGSERVER", QUORVEL_STUB_REGSERVER_OK}}) {
    const RunResult r = Start(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
  }
  // Without the user-interface program beside it, the text files go into the parent folder.
  EXPECT_TRUE(fs::exists(root / "camera_list.txt"));
  EXPECT_FALSE(fs::exists(programDir / "camera_list.txt"));
}

TEST_F(EngineStartupTest, SectionHeldByTheUiKeepsItsValuesAndRestartsTheSequence) {
  auto ui = SharedMemory::CreateOrOpen(names.paramSection, Layout::ParamSectionSize);
  ASSERT_TRUE(ui.memory);
  uint8_t* s = ui.memory->Data();
  const int32_t sequence = 9, enabled = 0;
  std::memcpy(s, &sequence, 4);
  std::memcpy(s + Layout::ParamBlockOffset, &enabled, 4);
  SetSlider(s, 5, 0.7);
  SetSlider(s, 29, 0.1);

  const RunResult r = Start();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output,
            "engine: reopened the UI's param section, keeping its enabled=0 and sliders\n"
            "engine: no real camera (only virtual/none)\n");
  EXPECT_EQ(Int(s), 0);
  EXPECT_EQ(Int(s + Layout::ParamBlockOffset), 0);
  EXPECT_EQ(Slider(s, 5), 0.7);
  EXPECT_EQ(Slider(s, 29), 0.1);
}

TEST_F(EngineStartupTest, RestartAfterAnEarlierRunFindsNoHolderAndStartsFromDefaults) {
  ASSERT_EQ(Start().exitCode, 1);
  {
    // The section outlived the first run; change it as an earlier user-interface session might have.
    auto view = SharedMemory::Open(names.paramSection, Layout::ParamSectionSize);
    ASSERT_TRUE(view);
    SetSlider(view->Data(), 5, 0.7);
    const int32_t sequence = 4;
    std::memcpy(view->Data(), &sequence, 4);
  }
  const RunResult r = Start();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
  ExpectDefaults();
}

TEST_F(EngineStartupTest, SmallerSectionHeldElsewhereIsRefused) {
  const int fd = ::shm_open(names.paramSection.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  ::close(fd);
  auto holder = SharedMemory::Open(names.paramSection, 4096);
  ASSERT_TRUE(holder);
  const RunResult r = Start();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "engine: map failed\n");
  EXPECT_EQ(r.error,
            "engine: the parameter section /dev/shm" + names.paramSection +
                " is smaller than 12442132 bytes and another running program maps it; end that program (an "
                "older user-interface program or engine) and start the engine again\n");
}

// Another local user makes the section first, open to all or as its own: the engine must not take it
// over, reset it or publish anything into it. nobody's uid stands for the other user.
TEST_F(EngineStartupTest, PlantedSectionIsRefusedAndLeftAlone) {
  const uid_t me = ::geteuid();
  const struct {
    mode_t mode;
    uid_t owner;
  } cases[] = {{0666, me}, {0644, me}, {0600, 65534}, {0666, 65534}};
  for (const auto& c : cases) {
    if (c.owner != me && QuorvelTest::OtherUsersRefused()) continue;  // only root can hand it to another user
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    const int fd = ::shm_open(names.paramSection.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, Layout::ParamSectionSize), 0);
    ASSERT_EQ(::fchmod(fd, c.mode), 0);
    const int32_t sequence = 7, enabled = 0;
    ASSERT_EQ(::pwrite(fd, &sequence, 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, &enabled, 4, Layout::ParamBlockOffset), 4);
    if (c.owner != me) {
      ASSERT_EQ(::fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
    }

    const RunResult r = Start();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "engine: shm create failed\n");
    // Standard error says where, why, and what to do.
    const std::string path = "/dev/shm" + names.paramSection;
    // Root may remove anybody's object under /dev/shm; any other user only their own.
    const std::string removeIt = "; remove it (rm '" + path + "') and start the engine again\n";
    const std::string why =
        c.owner == me
            ? " is open to group or others, so another program may hold it open already; changing its "
              "mode is not enough" +
                  removeIt
        : me == 0
            ? " belongs to user 65534, not to you (user 0)" + removeIt
            : " belongs to user 65534, not to you (user " + std::to_string(me) +
                  "); you cannot remove it: ask user 65534 or root to remove it, or start the engine with "
                  "XDG_RUNTIME_DIR set to a folder of your own closed to group and others (mode 0700), "
                  "where it keeps the section instead, and start the user-interface program with the "
                  "same XDG_RUNTIME_DIR, or the two will not find each other\n";
    EXPECT_EQ(r.error, "engine: the parameter section " + path + why);
    int32_t seen = -1;
    ASSERT_EQ(::pread(fd, &seen, 4, 0), 4);
    EXPECT_EQ(seen, 7);
    ASSERT_EQ(::pread(fd, &seen, 4, Layout::ParamBlockOffset), 4);
    EXPECT_EQ(seen, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    ::close(fd);
    SharedMemory::Remove(names.paramSection);
  }
}

// The parameter section was once "/Local.QuorvelVCam" for every user, so another local user could make
// it first (any mode, even empty) and keep every engine from starting. The engine's name now carries its
// user id; an object under the old name, or another user's, is none of its business.
TEST_F(EngineStartupTest, SectionUnderTheSharedNameOfOldDoesNotKeepTheEngineFromStarting) {
  const uid_t me = ::geteuid();
  const std::string oldName = "/Local.QuorvelVCam." + suffix;
  const std::string ownName = "/Local." + std::to_string(me) + ".QuorvelVCam." + suffix;
  EXPECT_EQ(names.paramSection, ownName);
  const struct {
    mode_t mode;
    uid_t owner;
    off_t size;
  } cases[] = {{0600, 65534, 0}, {0666, 65534, Layout::ParamSectionSize}, {0666, me, 4096}};
  for (const auto& c : cases) {
    if (c.owner != me && QuorvelTest::OtherUsersRefused()) continue;  // only root can hand it to another user
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    const int fd = ::shm_open(oldName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ASSERT_EQ(::fchmod(fd, c.mode), 0);
    if (c.owner != me) {
      ASSERT_EQ(::fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
    }

    const RunResult r = Start();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
    ExpectDefaults();  // under its own name, the engine's own
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    ::close(fd);
    SharedMemory::Remove(oldName);
    SharedMemory::Remove(names.paramSection);
  }
}

}  // namespace

namespace {

// Any local user may take any name under /dev/shm first, and cannot be made to give it up; in the user's
// own runtime folder nobody else can make anything. With such a folder the engine keeps its parameter
// section there, and a name taken in shared memory is none of its business.
TEST_F(EngineStartupTest, APrivateRuntimeFolderHoldsTheSectionWhateverWasPlantedInSharedMemory) {
  QuorvelTest::TempDir runtime;
  // Another user's object where the shared-memory section would be (nobody's where we may hand it to
  // another user; else one of ours that start-up would refuse as well, open to all).
  const int planted = ::shm_open(names.paramSection.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(::fchmod(planted, 0666), 0);
  if (!QuorvelTest::OtherUsersRefused()) {
    ASSERT_EQ(::fchown(planted, 65534, static_cast<gid_t>(-1)), 0);
  }

  const RunResult r = Start({}, runtime.Path().string());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
  EXPECT_EQ(r.error, "");
  const SectionNames inFolder = SectionNames::WithSuffix(suffix, runtime.Path().string());
  ASSERT_EQ(inFolder.paramSection, runtime.Path().string() + "/QuorvelVCam." + suffix);
  ExpectDefaultsIn(inFolder.paramSection);
  struct stat st {};
  ASSERT_EQ(::fstat(planted, &st), 0);
  EXPECT_EQ(st.st_size, 0);  // the planted object was left alone
  ::close(planted);

  // The file outlives the engine as the object did; the next run reopens it as an earlier run's leftover.
  ASSERT_TRUE(SharedMemory::Open(inFolder.paramSection, Layout::ParamSectionSize));
  EXPECT_EQ(Start({}, runtime.Path().string()).output, "engine: no real camera (only virtual/none)\n");
  ExpectDefaultsIn(inFolder.paramSection);
}

// A runtime folder that others could write into, or that is not plainly the user's own folder, is not
// used: the section stays in shared memory.
TEST_F(EngineStartupTest, AnUnfitRuntimeFolderLeavesTheSectionInSharedMemory) {
  QuorvelTest::TempDir base;
  const std::string b = base.Path().string();
  ASSERT_EQ(::mkdir((b + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((b + "/real").c_str(), (b + "/link").c_str()), 0);
  for (const auto& [folder, mode] : {std::pair{"/group", 0770}, std::pair{"/others", 0705}}) {
    ASSERT_EQ(::mkdir((b + folder).c_str(), 0700), 0);
    ASSERT_EQ(::chmod((b + folder).c_str(), mode), 0);
  }
  // A link falls back however it is spelt: with a trailing slash, or as its "." (which would reach the
  // folder it leads to).
  std::vector<std::string> folders = {"",           "relative/run", b + "/missing", b + "/link",
                                      b + "/link/", b + "/link/.",  b + "/group",   b + "/others"};
  if (!QuorvelTest::OtherUsersRefused()) {  // only root can hand a folder to another user
    ASSERT_EQ(::mkdir((b + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown((b + "/theirs").c_str(), 65534, 65534), 0);
    folders.push_back(b + "/theirs");
  }
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const RunResult r = Start({}, folder);
    EXPECT_EQ(r.output, "engine: no real camera (only virtual/none)\n");
    ExpectDefaults();
    SharedMemory::Remove(names.paramSection);
  }
  // Nothing was made in any of them.
  for (const char* folder : {"/real", "/group", "/others"})
    EXPECT_TRUE(std::filesystem::is_empty(b + folder)) << folder;
}

// What start-up refuses in a private runtime folder is named by its own path there, with the way to remove
// it that works for what it is.
TEST_F(EngineStartupTest, ARefusedSectionInTheRuntimeFolderIsNamedThere) {
  QuorvelTest::TempDir runtime;
  const std::string path = runtime.Path().string() + "/QuorvelVCam." + suffix;
  const std::string again = "') and start the engine again\n";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"open to others",
       [&] {
         ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)), 0);
         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
       },
       " is open to group or others, so another program may hold it open already; changing its mode is not "
       "enough; remove it (rm '" +
           path + again},
      {"empty folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       " is a folder, not a plain file; remove it (rmdir '" + path + again},
      {"folder with a file",
       [&] {
         ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(::close(::creat((path + "/f").c_str(), 0600)), 0);
       },
       " is a folder, not a plain file; remove it (rm -r '" + path + again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const RunResult r = Start({}, runtime.Path().string() + "/./");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "engine: shm create failed\n");
    EXPECT_EQ(r.error, "engine: the parameter section " + path + c.why);
    std::filesystem::remove_all(path);
  }
}

// Without room for the parameter section, start-up fails at once and says where room is missing, rather
// than faulting at the first write or later; nothing half-made is left behind. Each case runs the engine
// in a view of the mounts of its own with a small, nearly full /dev/shm (and runtime folder).
class EngineNoRoomTest : public EngineStartupTest {
 protected:
  void SetUp() override {
    EngineStartupTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (RunProcess("/usr/bin/unshare", {"--mount", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs /dev/shm"},
                   {})
            .exitCode != 0)
      GTEST_SKIP() << "no mount namespace with a tmpfs of its own here";
  }
  // Runs the engine with 16 MiB /dev/shm (and, when `smallFolder` is given, such a folder there), 4 MiB of
  // it left; standard error ends with what was left in `look`.
  RunResult StartInSmallFolders(const std::string& runtimeFolder, const std::string& smallFolder,
                                const std::string& look) {
    const std::string script =
        "set -e; mount -t tmpfs -o size=16m,mode=1777 tmpfs /dev/shm; fallocate -l 12m /dev/shm/filler; "
        "if [ -n \"$2\" ]; then mount -t tmpfs -o size=16m,mode=0700 tmpfs \"$2\"; "
        "fallocate -l 12m \"$2/filler\"; fi; set +e; \"$1\"; code=$?; "
        "echo \"left: $(ls -A \"$3\" | tr '\\n' ' ')\" >&2; exit $code";
    return RunProcess(
        "/usr/bin/unshare",
        {"--mount", "--propagation", "private", "sh", "-c", script, "sh", engine.string(), smallFolder, look},
        {"QUORVEL_SECTION_SUFFIX=" + suffix, "XDG_RUNTIME_DIR=" + runtimeFolder});
  }
};

TEST_F(EngineNoRoomTest, NoRoomFailsStartUpAndSaysWhereAndHowMuch) {
  const fs::path run = root / "run";
  fs::create_directory(run);
  fs::create_directory_symlink(run, root / "runlink");
  const std::string inShm = "/dev/shm" + names.paramSection;
  const std::string inRun = run.string() + "/QuorvelVCam." + suffix;
  const auto noRoom = [](const std::string& path, const std::string& folder) {
    return "engine: there is not enough room for the parameter section " + path + " in " + folder +
           ": it needs 12442132 bytes (about 12 MiB) and the folder has too little room left for it; free "
           "room there (df -h '" +
           folder + "' shows the bytes left, df -i the files) and start the engine again";
  };
  const struct {
    const char* what;
    std::string runtimeFolder, smallFolder, look;
    std::string error;
  } cases[] = {
      {"shared memory", "", "", "/dev/shm", noRoom(inShm, "/dev/shm") + "\nleft: filler \n"},
      {"runtime folder", run.string(), run.string(), run.string(),
       noRoom(inRun, run.string()) + "\nleft: filler \n"},
      {"shared memory, the runtime folder a link", (root / "runlink/").string(), "", "/dev/shm",
       noRoom(inShm, "/dev/shm") + "; XDG_RUNTIME_DIR (" + (root / "runlink/").string() +
           ") was not used: it is a symbolic link\nleft: filler \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = StartInSmallFolders(c.runtimeFolder, c.smallFolder, c.look);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "engine: shm create failed\n");
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(fs::is_empty(run));  // the small folder was the engine's view only
}

}  // namespace
