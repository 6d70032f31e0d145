#pragma once
// Runs a piece of a test in a child process: as another user, or with a small file system of its own
// mounted where the test needs one, without changing anything for the rest of the test program. The child
// reports back a text: empty when all went well, what went wrong otherwise, or a reason to skip.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace QuorvelTest {

inline constexpr std::string_view kSkipMark = "skip: ";

// What a child's body returns to have the test skipped.
inline std::string Skip(const std::string& why) {
  return std::string(kSkipMark) + why;
}

struct ChildOutcome {
  bool skipped = false;
  std::string failure;  // empty when the body succeeded
};

// Runs `body` in a forked child and waits for it. A child that throws, or still runs after a minute, ends
// there, so that it never goes on with the rest of the test program.
inline ChildOutcome RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);
    std::string said;
    try {
      said = body();
    } catch (...) {
      said = "the child's body threw";
    }
    for (size_t at = 0; at < said.size();) {
      const ssize_t n = ::write(fds[1], said.data() + at, said.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {false, "the child ended abnormally (status " + std::to_string(status) + ") after: " + said};
  if (said.starts_with(kSkipMark)) return {true, said.substr(kSkipMark.size())};
  return {false, said};
}

// In a child: becomes `uid` (group alike, no other groups). Empty, or a reason to skip: only a system that
// refuses it (not root, a sandbox's filter, a user namespace without that user) keeps a child from it.
inline std::string BecomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
    return Skip(std::string("cannot become user ") + std::to_string(uid) + ": " + std::strerror(errno));
  return "";
}

// nobody stands for another local user, and the user id below it for a second one.
inline constexpr uid_t kNobody = 65534, kSecondUser = 65533;

// Why this process cannot hand a file to those two users and become either, or nothing when it can: only
// root can, and only where the system lets it (a sandbox's filter, or a user namespace that maps neither,
// refuses it).
inline std::optional<std::string> ProbeOtherUsers() {
  if (::geteuid() != 0) return "acting for another user needs root";
  for (const uid_t user : {kNobody, kSecondUser}) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) return std::string("no temporary file: ") + std::strerror(errno);
    if (::fchown(::fileno(file.get()), user, user) != 0)
      return "cannot hand a file to user " + std::to_string(user) + ": " + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
    if (child == 0) ::_exit(BecomeUser(user).empty() ? 0 : 1);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "cannot become user " + std::to_string(user);
  }
  return std::nullopt;
}

// ProbeOtherUsers, looked at once per process; where root is refused, standard error says why.
inline const std::optional<std::string>& OtherUsersRefused() {
  static const std::optional<std::string> refused = [] {
    auto why = ProbeOtherUsers();
    if (why && ::geteuid() == 0)
      std::fprintf(stderr, "cases for another user are left out: %s\n", why->c_str());
    return why;
  }();
  return refused;
}

// In a child: a view of the mounts of its own with a new tmpfs of `bytes` at `folder` (mode 0700, the
// caller's). Empty, or a reason to skip where this machine does not allow it.
inline std::string MountSmallTmpfs(const std::string& folder, size_t bytes) {
  if (::geteuid() != 0) return Skip("mounting a small file system needs root");
  if (::unshare(CLONE_NEWNS) != 0) return Skip(std::string("no mount namespace: ") + std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Skip(std::string("mounts cannot be made private: ") + std::strerror(errno));
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return Skip("cannot mount a tmpfs at " + folder + ": " + std::strerror(errno));
  return "";
}

// Fills the file system of `folder` with one file until no more than `leave` bytes are free. Empty, or
// what failed.
inline std::string FillUp(const std::string& folder, size_t leave) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return "statvfs failed";
  const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (available <= leave) return "";
  const std::string path = folder + "/filler";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot make " + path;
  struct stat st {};
  ::fstat(fd, &st);
  const int rc = ::fallocate(fd, 0, st.st_size, static_cast<off_t>(available - leave));
  ::close(fd);
  return rc == 0 ? "" : std::string("cannot fill ") + folder + ": " + std::strerror(errno);
}

#if defined(__x86_64__)
// A filter that gives every fallocate call `action` (SECCOMP_RET_*) and lets the other calls go.
struct FallocateFilter {
  explicit FallocateFilter(uint32_t action)
      : filter{
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, action),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        } {}
  // Installs it for this thread and those it starts later. What the seccomp call returns (a listener's
  // descriptor with SECCOMP_FILTER_FLAG_NEW_LISTENER), or -1 with errno.
  int Install(unsigned flags) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
  }
  sock_filter filter[7];
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
};
#endif

// In a child: from now on the fallocate system call fails with `error`, as on a file system without
// reservations or in a sandbox that refuses the call. Empty, or a reason to skip.
inline std::string RefuseFallocate(int error) {
#if defined(__x86_64__)
  FallocateFilter refuse(SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
  if (refuse.Install(0) < 0) return Skip(std::string("no seccomp filter here: ") + std::strerror(errno));
  return "";
#else
  (void)error;
  return Skip("the fallocate filter is written for x86_64");
#endif
}

// In a child: from now on each fallocate call on a file waits until `act` has run, on a thread that the
// filter does not hold, and then goes on as it was called: another program acting at the very moment of the
// call. Empty, or a reason to skip.
inline std::string BeforeEachFallocate(std::function<void()> act) {
#if defined(__x86_64__)
  int handOver[2];
  if (::pipe(handOver) != 0) return "pipe failed";
  // Started before the filter, which holds only the threads started after it.
  std::thread([act = std::move(act), from = handOver[0]] {
    int listener = -1;
    if (::read(from, &listener, sizeof listener) != sizeof listener || listener < 0) return;
    for (;;) {
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;  // ENOENT: the watched call was interrupted
        ::close(listener);  // the calls still to come are then answered ENOSYS, never left waiting
        return;
      }
      if (static_cast<int>(call.data.args[0]) >= 0) act();
      seccomp_notif_resp answer{};
      answer.id = call.id;
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) != 0) {
        answer.flags = 0;
        answer.error = -ENOSYS;  // a kernel that cannot let the call go on: the probe below sees it
        (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
      }
    }
  }).detach();
  FallocateFilter watch(SECCOMP_RET_USER_NOTIF);
  const int listener = watch.Install(SECCOMP_FILTER_FLAG_NEW_LISTENER);
  const int error = errno;
  (void)!::write(handOver[1], &listener, sizeof listener);
  if (listener < 0) return Skip(std::string("no seccomp listener here: ") + std::strerror(error));
  // A call on no file goes through the listener without `act`, and must come back as the kernel answers it.
  if (::fallocate(-1, 0, 0, 1) == 0 || errno != EBADF)
    return Skip(std::string("a watched call cannot go on here: ") + std::strerror(errno));
  return "";
#else
  (void)act;
  return Skip("the fallocate filter is written for x86_64");
#endif
}

}  // namespace QuorvelTest
