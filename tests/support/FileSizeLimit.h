#pragma once
// Lowers the process's file size limit while it lives, with SIGXFSZ ignored, so that a write past the
// limit fails with EFBIG (as on a full disk) instead of ending the process.
#include <signal.h>
#include <sys/resource.h>

#include <system_error>

namespace QuorvelTest {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::system_error(errno, std::generic_category());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &previous_) != 0)
      throw std::system_error(errno, std::generic_category());
    rlimit small = before_;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      const int e = errno;
      ::sigaction(SIGXFSZ, &previous_, nullptr);
      throw std::system_error(e, std::generic_category());
    }
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit before_{};
  struct sigaction previous_ {};
};

}  // namespace QuorvelTest
