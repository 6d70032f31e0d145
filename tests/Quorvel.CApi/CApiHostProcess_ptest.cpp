// The built library inside a host process of its own, started the way a user's program would be: fresh
// temporary, home and working folders, planted links in the temporary folder, a long command line on a
// small stack. Whatever ONNX Runtime does at start-up happens inside that process, so only a new process
// shows it; the host is tests/Quorvel.CApi/host/TestHost.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.CApi/CApiTestFiles.h"
#include "Quorvel.CApi/PipelineFrames.h"

extern char** environ;

using QuorvelTest::ReadFile;
using QuorvelTest::TempDir;
namespace fs = std::filesystem;

namespace {

struct HostRun {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct HostOptions {
  int frames = 1;
  size_t commandLinePadding = 0;  // bytes of extra arguments
  rlim_t stackLimit = 0;          // 0: inherited
  std::string linkAtPidLog;       // when set: $TMPDIR/mat-debug-<pid>.log is made a link to this path
};

// Every folder a host process may write to, each fresh and empty, plus one for its output.
class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(models + "/blazeface.onnx")) GTEST_SKIP() << "no detector model in " << models;
    for (const auto& dir : {tmp, home, work, capture}) fs::create_directory(dir);
  }

  // Runs the host with TMPDIR, HOME and the working folder set to the fresh folders, and the rest of
  // this process's environment without anything that would change where files go or what the host does.
  HostRun Run(const HostOptions& options) {
    std::vector<std::string> env{"TMPDIR=" + tmp.string(), "HOME=" + home.string()};
    const std::vector<std::string> dropped{"TMPDIR",
                                           "HOME",
                                           "PWD",
                                           "XDG_CACHE_HOME",
                                           "XDG_DATA_HOME",
                                           "XDG_CONFIG_HOME",
                                           "ORT_DISABLE_TELEMETRY"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (std::find(dropped.begin(), dropped.end(), name) != dropped.end()) continue;
      if (name.rfind("QUORVEL_", 0) == 0 && name != "QUORVEL_ONNXRUNTIME_LIB") continue;
      // Under the sanitizers LeakSanitizer would list its suppressions on standard error at exit.
      env.push_back(name == "LSAN_OPTIONS" ? entry + ":print_suppressions=0" : entry);
    }
    std::vector<std::string> args{QUORVEL_TEST_HOST, models, std::to_string(options.frames)};
    // Arguments of at most 4 KiB each: the kernel also limits the length of any one argument.
    for (size_t left = options.commandLinePadding; left > 0;) {
      const size_t n = std::min<size_t>(left, 4096);
      args.emplace_back(n - 1, 'q');
      left -= n;  // the terminating zero counts too
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Everything the child needs is prepared here: between fork and exec it makes only plain system calls.
    const std::string workDir = work.string();
    const std::string pidLogPrefix = (tmp / "mat-debug-").string();
    char pidLogPath[4096] = {};
    const int outFd = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFd < 0 || errFd < 0) {
      ADD_FAILURE() << "cannot open the capture files";
      return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) ::_exit(120);
      if (::chdir(workDir.c_str()) != 0) ::_exit(121);
      if (options.stackLimit) {
        const rlimit limit{options.stackLimit, options.stackLimit};
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(122);
      }
      if (!options.linkAtPidLog.empty()) {
        // The process id stays the same through exec: this is the name the host would open.
        size_t n = pidLogPrefix.copy(pidLogPath, sizeof pidLogPath - 32);
        char digits[24];
        int count = 0;
        for (pid_t v = ::getpid(); v > 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
        while (count > 0) pidLogPath[n++] = digits[--count];
        std::memcpy(pidLogPath + n, ".log", 5);
        if (::symlink(options.linkAtPidLog.c_str(), pidLogPath) != 0) ::_exit(123);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(124);
    }
    ::close(outFd);
    ::close(errFd);
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return {};
    }
    // A host that hangs is ended so that the suite cannot stall.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    HostRun run;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = ReadFile(capture / "out").value_or("");
    run.err = ReadFile(capture / "err").value_or("");
    return run;
  }

  // Every entry under a folder, hidden ones and links included, as paths relative to it.
  static std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Describe(const HostRun& run) {
    return "exit " + std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal) + "\nstdout:\n" +
           run.out + "\nstderr:\n" + run.err;
  }

  const std::string models = QuorvelTest::PipelineModelsDir();
  TempDir root;
  const fs::path tmp = root / "tmp";
  const fs::path home = root / "home";
  const fs::path work = root / "work";
  const fs::path capture = root / "capture";
};

using Entries = std::vector<std::string>;

}  // namespace

// Sixty frames make the library write its timing line; nothing else may appear in any of the three
// folders. Standard error carries one provider line per model (every model runs on the processor's
// default provider here) and nothing else.
TEST_F(HostProcess, FreshFoldersHoldOnlyTheLibrarysOwnFiles) {
  const HostRun run = Run({.frames = 60, .linkAtPidLog = {}});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Listing(tmp), Entries{"quorvel_frame_timing.txt"});
  EXPECT_EQ(Listing(home), Entries{});
  EXPECT_EQ(Listing(work), Entries{});
  EXPECT_EQ(run.err,
            "quorvel: provider blazeface -> default\r\n"
            "quorvel: provider facemesh_fp16 -> default\r\n"
            "quorvel: provider facedeage_fp16 -> default\r\n"
            "quorvel: provider faceparsing_fp16 -> default\r\n"
            "quorvel: provider hairmatte -> default\r\n");
}

// Another local user can make names in a shared temporary folder before the host starts; the files those
// links point to stay as they were.
TEST_F(HostProcess, LinksPlantedInTheTemporaryFolderAreNotFollowed) {
  const fs::path victims = root / "victims";
  fs::create_directory(victims);
  const std::string text = "belongs to the host's user\n";
  for (const char* name : {"a", "b"}) {
    QuorvelTest::WriteFile(victims / name, text);
    ::chmod((victims / name).c_str(), 0600);
  }
  fs::create_symlink(victims / "a", tmp / ".ses");

  const HostRun run = Run({.frames = 2, .linkAtPidLog = (victims / "b").string()});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(ReadFile(victims / name), text) << name;
    EXPECT_EQ(QuorvelTest::Permissions(victims / name), 0600u) << name;
  }
  EXPECT_EQ(Listing(victims), (Entries{"a", "b"}));
  EXPECT_EQ(Listing(home), Entries{});
}

// A host with a long command line and a 1 MiB stack initialises and processes frames like any other.
TEST_F(HostProcess, LongCommandLineOnASmallStack) {
  const HostRun run =
      Run({.frames = 2, .commandLinePadding = 96 * 1024, .stackLimit = 1024 * 1024, .linkAtPidLog = {}});
  EXPECT_EQ(run.signal, 0) << Describe(run);
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out, "processed 2 frames\n");
}
