// Guarded accesses to a mapping whose object has been cut short behind it. In a process of its own: the
// SIGBUS handler is process-wide, and the death tests need to know what was there before it.
#include "platform/shm/GuardedAccess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quorvel::Platform;

// Three pages mapped, of which the object keeps only the first.
class GuardedAccessTest : public ::testing::Test {
 protected:
  const std::string name = "/QuorvelGuardTest." + std::to_string(::getpid());
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  int fd = -1;
  uint8_t* map = nullptr;
  uint8_t* live = nullptr;
  uint8_t* lost = nullptr;

  void SetUp() override {
    fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::shm_unlink(name.c_str());
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * page)), 0);
    void* p = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    map = static_cast<uint8_t*>(p);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
    live = map;
    lost = map + page;
  }
  void TearDown() override {
    if (map) ::munmap(map, 3 * page);
    if (fd >= 0) ::close(fd);
  }
  static bool BusBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGBUS) == 1;
  }
};

TEST_F(GuardedAccessTest, AccessesPastTheEndFailAndTheOthersWork) {
  std::vector<uint8_t> bytes(64, 7), back(64, 0);
  int32_t* liveInt = reinterpret_cast<int32_t*>(live + 64);
  int32_t* lostInt = reinterpret_cast<int32_t*>(lost + 64);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(GuardedCopy(live, bytes.data(), 64));
    EXPECT_TRUE(GuardedCopy(back.data(), live, 64));
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(GuardedFill(live, 9, 8));
    EXPECT_EQ(live[7], 9);
    EXPECT_TRUE(GuardedStore(liveInt, 41));
    EXPECT_TRUE(GuardedFetchAdd(liveInt, 1));
    int32_t value = 0;
    EXPECT_TRUE(GuardedLoad(liveInt, value));
    EXPECT_EQ(value, 42);

    EXPECT_FALSE(GuardedCopy(lost, bytes.data(), 64));
    EXPECT_FALSE(GuardedCopy(back.data(), lost, 64));
    EXPECT_FALSE(GuardedCopy(live + page - 8, bytes.data(), 64));  // runs over the end
    EXPECT_FALSE(GuardedFill(lost, 0, 8));
    EXPECT_FALSE(GuardedStore(lostInt, 1));
    EXPECT_FALSE(GuardedFetchAdd(lostInt, 1));
    value = -5;
    EXPECT_FALSE(GuardedLoad(lostInt, value));
    EXPECT_EQ(value, -5);
    // The jump out of the handler leaves SIGBUS open for the next fault.
    ASSERT_FALSE(BusBlocked());
  }
  // Grown again, the pages are there again (and empty).
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * page)), 0);
  EXPECT_TRUE(GuardedCopy(back.data(), lost, 64));
  EXPECT_EQ(back, std::vector<uint8_t>(64, 0));
}

// Each thread's fault ends its own access only.
TEST_F(GuardedAccessTest, ThreadsFaultingAtOnceEachGetTheirOwnAnswer) {
  std::atomic<int> wrong{0};
  auto run = [&](bool onLost) {
    std::vector<uint8_t> bytes(256, 1);
    uint8_t* at = onLost ? lost : live;
    for (int k = 0; k < 2000; ++k)
      if (GuardedCopy(at, bytes.data(), bytes.size()) == onLost) ++wrong;
  };
  std::thread a(run, true), b(run, false), c(run, true);
  run(false);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// What decides the end of the process in a death test: ASan's own report where it handles SIGBUS,
// else the signal itself.
#if defined(__SANITIZE_ADDRESS__)
#define EXPECT_ENDS_WITH_SIGBUS(statement) EXPECT_DEATH(statement, "BUS")
#else
#define EXPECT_ENDS_WITH_SIGBUS(statement) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGBUS), "")
#endif

TEST_F(GuardedAccessTest, ABusErrorOutsideAGuardedAccessStillEndsTheProcess) {
  uint8_t byte = 0;
  ASSERT_FALSE(GuardedCopy(&byte, lost, 1));  // the handler is in place
  EXPECT_ENDS_WITH_SIGBUS({ byte = *static_cast<volatile uint8_t*>(lost); });
  // Sent by a process rather than raised by a fault.
  EXPECT_ENDS_WITH_SIGBUS({ ::raise(SIGBUS); });
  // A fault on another thread while this one is inside a guarded access.
  EXPECT_ENDS_WITH_SIGBUS({
    std::thread other([&] { byte = *static_cast<volatile uint8_t*>(lost); });
    std::vector<uint8_t> bytes(64, 1);
    for (;;) (void)GuardedCopy(live, bytes.data(), bytes.size());
  });
}

void EndWith42(int) {
  ::_exit(42);
}
void EndWith43(int, siginfo_t*, void*) {
  ::_exit(43);
}

// A handler that was there before ours, in either form, still gets the faults outside guarded accesses.
TEST_F(GuardedAccessTest, TheHandlerThatWasThereBeforeKeepsItsFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process each, where ours comes second
  for (const bool withInfo : {false, true}) {
    SCOPED_TRACE(withInfo);
    EXPECT_EXIT(
        {
          struct sigaction before {};
          if (withInfo) {
            before.sa_sigaction = &EndWith43;
            before.sa_flags = SA_SIGINFO;
          } else {
            before.sa_handler = &EndWith42;
          }
          sigemptyset(&before.sa_mask);
          ::sigaction(SIGBUS, &before, nullptr);
          uint8_t byte = 0;
          if (GuardedCopy(&byte, lost, 1)) ::_exit(1);
          byte = *static_cast<volatile uint8_t*>(lost);
          ::_exit(2);
        },
        ::testing::ExitedWithCode(withInfo ? 43 : 42), "");
  }
}

// A one-shot handler (SA_RESETHAND, as crash reporters install) that returns: the kernel puts the default
// action back before calling it, so the fault, met again on the return, ends the process. Called a second
// time, it ends the process with 3 instead.
std::atomic<int> oneShotCalls{0};
void OneShot(int) {
  if (++oneShotCalls > 1) ::_exit(3);
}

TEST_F(GuardedAccessTest, AOneShotHandlerThatWasThereBeforeIsCalledOnceThenTheFaultEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process each, where ours comes second
  for (const bool fault : {true, false}) {
    SCOPED_TRACE(fault ? "fault" : "sent");
    // The default action itself: the test's handler has taken the place of any sanitizer's.
    EXPECT_EXIT(
        {
          struct sigaction before {};
          before.sa_handler = &OneShot;
          before.sa_flags = SA_RESETHAND;
          sigemptyset(&before.sa_mask);
          ::sigaction(SIGBUS, &before, nullptr);
          uint8_t byte = 0;
          if (GuardedCopy(&byte, lost, 1)) ::_exit(1);
          if (fault) {
            byte = *static_cast<volatile uint8_t*>(lost);
          } else {
            ::raise(SIGBUS);  // returns after the one call
            if (oneShotCalls != 1) ::_exit(4);
            ::raise(SIGBUS);
          }
          ::_exit(2);
        },
        ::testing::KilledBySignal(SIGBUS), "");
  }
}

// How a traced child ended, and the last SIGBUS delivered to it: what its core and a debugger see.
struct Ending {
  siginfo_t end{};
  std::optional<siginfo_t> lastBus;
};

constexpr int kNotTraceable = 90;

// Runs `act` in a child traced from here, so that each signal delivered to it is seen with its siginfo.
template <class Act>
Ending TraceChild(Act act) {
  Ending ending;
  const pid_t child = ::fork();
  if (child < 0) return ending;
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNotTraceable);
    ::raise(SIGSTOP);
    act();
    ::_exit(0);
  }
  // The child's own stop, before `act`, is kept from it; every later signal goes on to it.
  bool started = false;
  siginfo_t seen{};
  while (::waitid(P_PID, child, &seen, WEXITED | WSTOPPED) == 0) {
    if (seen.si_code != CLD_TRAPPED) {
      ending.end = seen;
      break;
    }
    const int signal = started ? seen.si_status : 0;
    started = true;
    siginfo_t delivered{};
    if (signal == SIGBUS && ::ptrace(PTRACE_GETSIGINFO, child, nullptr, &delivered) == 0)
      ending.lastBus = delivered;
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  return ending;
}

// Why a child cannot be traced here (a sandbox's filter, or Yama's ptrace_scope), or nothing when it can.
std::optional<std::string> TracingRefused() {
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(errno);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return std::string("the probe was lost");
  if (WIFEXITED(status)) return std::string("PTRACE_TRACEME: ") + std::strerror(WEXITSTATUS(status));
  std::optional<std::string> refused;
  if (::ptrace(PTRACE_CONT, child, nullptr, nullptr) != 0) {
    refused = std::string("PTRACE_CONT: ") + std::strerror(errno);
    ::kill(child, SIGKILL);
  }
  ::waitpid(child, &status, 0);
  return refused;
}

std::string Describe(const Ending& ending, const void* touched) {
  const siginfo_t& end = ending.end;
  if (end.si_code == CLD_EXITED && end.si_status == kNotTraceable) return "could not be traced";
  if (end.si_code == CLD_EXITED) return "exited with " + std::to_string(end.si_status);
  if (end.si_code != CLD_KILLED && end.si_code != CLD_DUMPED) return "not seen to end";
  std::string text = "killed by signal " + std::to_string(end.si_status);
  if (!ending.lastBus) return text + ", no SIGBUS delivered";
  const siginfo_t& bus = *ending.lastBus;
  if (bus.si_code <= 0) return text + ", last SIGBUS as sent";
  return text + ", last SIGBUS as fault code " + std::to_string(bus.si_code) +
         (bus.si_addr == touched ? " at the touched address" : " elsewhere");
}

enum class Before { Default, Ignored, SpentOneShot };
struct EndingCase {
  const char* name;
  Before before;
  bool fault;
};

// The default action that ends the process takes a fault as the kernel raised it, with its own code and
// address (what a crash report reads from the core), not a copy the process sent itself; a sent SIGBUS
// still ends it.
TEST_F(GuardedAccessTest, TheSigbusThatEndsTheProcessIsTheFaultItself) {
  if (const auto refused = TracingRefused()) GTEST_SKIP() << "tracing is refused here: " << *refused;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process each, where ours comes second
  const EndingCase cases[] = {
      {"fault, default before", Before::Default, true},
      {"fault, ignored before", Before::Ignored, true},
      {"fault, spent one-shot handler before", Before::SpentOneShot, true},
      {"sent, default before", Before::Default, false},
      {"sent, spent one-shot handler before", Before::SpentOneShot, false},
  };
  const std::string killed = "killed by signal " + std::to_string(SIGBUS);
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          struct sigaction before {};
          before.sa_handler = c.before == Before::Default   ? SIG_DFL
                              : c.before == Before::Ignored ? SIG_IGN
                                                            : &OneShot;
          before.sa_flags = c.before == Before::SpentOneShot ? SA_RESETHAND : 0;
          sigemptyset(&before.sa_mask);
          ::sigaction(SIGBUS, &before, nullptr);
          uint8_t byte = 0;
          if (GuardedCopy(&byte, lost, 1)) ::_exit(1);
          const Ending ending = TraceChild([&] {
            if (c.before == Before::SpentOneShot) ::kill(::getpid(), SIGBUS);  // its one call
            if (c.fault)
              byte = *static_cast<volatile uint8_t*>(lost);
            else
              ::kill(::getpid(), SIGBUS);
          });
          std::fprintf(stderr, "%s\n", Describe(ending, lost).c_str());
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        killed +
            (c.fault ? ", last SIGBUS as fault code " + std::to_string(BUS_ADRERR) + " at the touched address"
                     : ", last SIGBUS as sent"));
  }
}

// While the earlier handler runs, its own mask is blocked, and SIGBUS too unless it asked for SA_NODEFER;
// it answers with an exit code: 50 when it found the mask as the kernel would have set it.
bool nodeferExpected = false;
void CheckMask(int) {
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  const bool busBlocked = sigismember(&mask, SIGBUS) == 1;
  const bool usr1Blocked = sigismember(&mask, SIGUSR1) == 1;
  ::_exit(usr1Blocked && busBlocked == !nodeferExpected ? 50 : 51);
}

TEST_F(GuardedAccessTest, TheHandlerThatWasThereBeforeRunsWithItsOwnMask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool nodefer : {false, true}) {
    SCOPED_TRACE(nodefer ? "SA_NODEFER" : "plain");
    EXPECT_EXIT(
        {
          nodeferExpected = nodefer;
          struct sigaction before {};
          before.sa_handler = &CheckMask;
          before.sa_flags = nodefer ? SA_NODEFER : 0;
          sigemptyset(&before.sa_mask);
          sigaddset(&before.sa_mask, SIGUSR1);
          ::sigaction(SIGBUS, &before, nullptr);
          uint8_t byte = 0;
          if (GuardedCopy(&byte, lost, 1)) ::_exit(1);
          if (BusBlocked()) ::_exit(5);
          byte = *static_cast<volatile uint8_t*>(lost);
          ::_exit(2);
        },
        ::testing::ExitedWithCode(50), "");
  }
}

}  // namespace
