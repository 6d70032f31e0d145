#pragma once
// Runs a small host program many times, a few at once, and collects how each process ended, with what it
// wrote to its error stream.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.CApi/CApiTestFiles.h"

extern char** environ;

namespace QuorvelTest {

struct HostEnd {
  int status = -1;    // as waitpid gives it
  std::string error;  // the host's error stream
  bool hung = false;  // killed after the patience

  bool ExitedZero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  std::string Describe() const {
    std::string how = hung                  ? std::string("hung, killed")
                      : WIFEXITED(status)   ? "exit status " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) + " (" +
                                                  ::strsignal(WTERMSIG(status)) + ")"
                                            : "status " + std::to_string(status);
    // The end of a sanitizer's report says the most.
    const size_t keep = 6000;
    return how + "\n" + (error.size() > keep ? "..." + error.substr(error.size() - keep) : error);
  }
};

// Runs program with args `runs` times, at most `together` at once, in this process's environment; a host
// still running after the patience is killed.
inline std::vector<HostEnd> RunHost(const std::string& program, const std::vector<std::string>& args,
                                    int runs, int together,
                                    std::chrono::seconds patience = std::chrono::seconds(120)) {
  TempDir logs;
  std::vector<HostEnd> ends(static_cast<size_t>(runs));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  for (int first = 0; first < runs; first += together) {
    const int last = std::min(runs, first + together);
    std::vector<pid_t> pids;
    for (int i = first; i < last; ++i) {
      const std::string log = (logs / ("run" + std::to_string(i))).string();
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      pid_t pid = -1;
      const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        ends[static_cast<size_t>(i)].error = "cannot start " + program + ": " + std::strerror(rc);
        pid = -1;
      }
      pids.push_back(pid);
    }
    // A host that hangs is killed, so that the test fails instead of waiting forever.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int i = first; i < last; ++i) {
      const pid_t pid = pids[static_cast<size_t>(i - first)];
      if (pid < 0) continue;
      HostEnd& end = ends[static_cast<size_t>(i)];
      for (;;) {
        const pid_t done = ::waitpid(pid, &end.status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid, SIGKILL);
          end.hung = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      end.error = ReadFile(logs / ("run" + std::to_string(i))).value_or("");
    }
  }
  return ends;
}

}  // namespace QuorvelTest
