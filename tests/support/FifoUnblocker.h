#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace QuorvelTest {

// Opens the far end of a FIFO once, some time after the test began, if the code under test is still stuck
// in its own open: code that blocks then goes on (a reader sees an empty file) instead of hanging the suite.
// farEndFlags is O_WRONLY when the code under test reads the FIFO, O_RDONLY when it writes it.
class FifoUnblocker {
 public:
  FifoUnblocker(std::string path, int farEndFlags)
      : path_(std::move(path)), flags_(farEndFlags), thread_([this] {
          for (int i = 0; i < 100 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (done_) return;
          needed_ = true;
          const int fd = ::open(path_.c_str(), flags_ | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() { Finish(); }

  // Waits for the helper; true when the open had blocked and needed it.
  bool Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return needed_;
  }

 private:
  std::string path_;
  int flags_;
  std::atomic<bool> done_{false};
  std::atomic<bool> needed_{false};
  std::thread thread_;
};

}  // namespace QuorvelTest
