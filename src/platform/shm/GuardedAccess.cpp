#include "platform/shm/GuardedAccess.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>
#include <type_traits>

namespace Quorvel::Platform {
namespace {

// The jump buffer of the guarded access running on this thread, or null. Initial-exec, so that the signal
// handler reaches it without the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_armed = nullptr;

// The disposition found when ours was installed; it serves every SIGBUS that is not a guarded fault.
struct sigaction g_previous {};
// Set when a one-shot earlier handler (SA_RESETHAND) has had its call: the kernel would have put the
// default action back, and so do we from then on.
std::atomic<bool> g_previousSpent{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Whether the signal is a fault of the interrupted instruction, met again when that instruction runs again.
// Not an asynchronous report of a memory error (BUS_MCEERR_AO), nor one a process sent.
bool ComesBack(const siginfo_t* info) {
  if (!info) return false;
  switch (info->si_code) {
    case BUS_ADRALN:
    case BUS_ADRERR:
    case BUS_OBJERR:
    case BUS_MCEERR_AR:
      return true;
    default:
      return false;
  }
}

void DefaultAction(int signal, const siginfo_t* info) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // A fault is left to happen again on our return, so that the process ends on the fault itself: its own
  // code and address, and the faulting instruction's registers, in the core and to a debugger.
  if (ComesBack(info)) return;
  // Anything else is sent again: blocked while this handler runs, it is delivered on its return.
  ::raise(signal);
}

// Calls the earlier handler as the kernel would have called it, had ours not been installed.
void PassOn(int signal, siginfo_t* info, void* context) {
  // One storage holds both handler forms; the two special values look alike in either.
  const auto handler = g_previous.sa_handler;
  const bool isFunction = handler != SIG_DFL && handler != SIG_IGN;
  if (isFunction && (g_previous.sa_flags & SA_RESETHAND) && g_previousSpent.exchange(true)) {
    DefaultAction(signal, info);
    return;
  }
  if (isFunction) {
    // Its own mask added to the one the signal interrupted, and the signal itself unless it asked for
    // SA_NODEFER, blocked while it runs.
    sigset_t during, ours;
    ::sigprocmask(SIG_SETMASK, nullptr, &ours);
    during = context ? static_cast<const ucontext_t*>(context)->uc_sigmask : ours;
    sigorset(&during, &during, &g_previous.sa_mask);
    if (g_previous.sa_flags & SA_NODEFER)
      sigdelset(&during, signal);
    else
      sigaddset(&during, signal);
    ::sigprocmask(SIG_SETMASK, &during, nullptr);
    if (g_previous.sa_flags & SA_SIGINFO)
      g_previous.sa_sigaction(signal, info, context);
    else
      handler(signal);
    ::sigprocmask(SIG_SETMASK, &ours, nullptr);
    return;
  }
  // An ignored SIGBUS that a process sent stays ignored; a fault cannot be ignored.
  if (handler == SIG_IGN && info && info->si_code <= 0) return;
  DefaultAction(signal, info);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  sigjmp_buf* const armed = t_armed;
  // Only a fault the kernel raised inside this thread's guarded access; a SIGBUS sent by a process is not.
  if (armed && info && info->si_code > 0) {
    t_armed = nullptr;
    siglongjmp(*armed, 1);
  }
  PassOn(signal, info, context);
}

bool InstallHandler() {
  struct sigaction ours {};
  ours.sa_sigaction = &OnBusError;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  return ::sigaction(SIGBUS, &ours, &g_previous) == 0;
}

using Access = void (*)(void* context);

// Runs `access`; a SIGBUS it raises on this thread jumps back here. Nothing with a destructor lives in
// the frames it leaves.
bool RunGuarded(Access access, void* context) noexcept {
  static const bool installed = InstallHandler();
  (void)installed;
  sigjmp_buf jump;
  sigjmp_buf* const outer = t_armed;
  if (sigsetjmp(jump, 1) != 0) {
    // siglongjmp has put back the signal mask saved here, so SIGBUS is open again.
    t_armed = outer;
    return false;
  }
  t_armed = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  access(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_armed = outer;
  return true;
}

// Runs a lambda that captures by reference (so nothing in the frames a fault leaves has a destructor).
template <class Access>
bool Guarded(Access access) noexcept {
  static_assert(std::is_trivially_destructible_v<Access>);
  return RunGuarded([](void* p) { (*static_cast<Access*>(p))(); }, &access);
}

}  // namespace

bool GuardedCopy(void* to, const void* from, size_t size) noexcept {
  return Guarded([&] { std::memcpy(to, from, size); });
}

bool GuardedFill(void* to, uint8_t value, size_t size) noexcept {
  return Guarded([&] { std::memset(to, value, size); });
}

bool GuardedFetchAdd(int32_t* at, int32_t delta) noexcept {
  return Guarded([&] { std::atomic_ref<int32_t>(*at).fetch_add(delta, std::memory_order_seq_cst); });
}

bool GuardedStore(int32_t* at, int32_t value) noexcept {
  return Guarded([&] { std::atomic_ref<int32_t>(*at).store(value, std::memory_order_seq_cst); });
}

bool GuardedLoad(const int32_t* at, int32_t& value) noexcept {
  // atomic_ref needs a non-const object; the value is only loaded. `value` stays as it was on a fault.
  int32_t loaded = 0;
  if (!Guarded([&] {
        loaded = std::atomic_ref<int32_t>(*const_cast<int32_t*>(at)).load(std::memory_order_seq_cst);
      }))
    return false;
  value = loaded;
  return true;
}

}  // namespace Quorvel::Platform
