// Runs a command with some of the system's facilities refused, as a container's profile or a locked-down
// machine refuses them: each refused call fails with EPERM (clone3 with ENOSYS, so that the C library
// falls back to clone, whose flags can be looked at). For checking that the tests skip where the system
// refuses what they need. tracing: ptrace; namespaces: unshare, setns and clone into new ones; mounts:
// every mount call; seccomp: installing a filter; users: becoming another user or group, or handing a file
// to one.
//
//   refuse_calls tracing,namespaces,mounts,seccomp,users -- ctest ...
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | EPERM;
constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
// The low word of the first argument (x86_64 is little-endian).
constexpr uint32_t kFirstArgument = offsetof(seccomp_data, args);

// The calls each facility needs, refused outright.
const std::map<std::string, std::vector<int>> kCalls = {
    {"tracing", {__NR_ptrace}},
    {"namespaces", {__NR_unshare, __NR_setns}},
    {"mounts",
     {__NR_mount, __NR_umount2, __NR_pivot_root, __NR_fsopen, __NR_fsconfig, __NR_fsmount, __NR_fspick,
      __NR_move_mount, __NR_open_tree, __NR_mount_setattr}},
    {"seccomp", {__NR_seccomp}},
    {"users",
     {__NR_setuid, __NR_setgid, __NR_setreuid, __NR_setregid, __NR_setresuid, __NR_setresgid, __NR_setfsuid,
      __NR_setfsgid, __NR_setgroups}},
};

class Program {
 public:
  void Refuse(int call, uint32_t answer = kRefuse) {
    code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    code_.push_back(BPF_STMT(BPF_RET | BPF_K, answer));
  }
  // `call` is refused when its first argument has any of `bits` (or, with `equal`, is `bits`).
  void RefuseByFirstArgument(int call, uint32_t bits, bool equal) {
    code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 4));
    code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgument));
    code_.push_back(BPF_JUMP(BPF_JMP | (equal ? BPF_JEQ : BPF_JSET) | BPF_K, bits, 0, 1));
    code_.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
    code_.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
  }
  // `call` is refused when it would give a file to another user or group than ours: its `owner`
  // argument and the one after it must be ours or -1 (unchanged).
  void RefuseOtherOwners(int call, unsigned owner) {
    const uint32_t ids[] = {static_cast<uint32_t>(::geteuid()), static_cast<uint32_t>(::getegid())};
    code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 9));
    for (unsigned i = 0; i < 2; ++i) {
      code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgument + 8 * (owner + i)));
      code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ids[i], 2, 0));
      code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffffu, 1, 0));
      code_.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
    }
    code_.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
  }
  bool Install() {
    std::vector<sock_filter> all = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kAllow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    all.insert(all.end(), code_.begin(), code_.end());
    all.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    sock_fprog program{static_cast<unsigned short>(all.size()), all.data()};
    // Without it only a holder of CAP_SYS_ADMIN may filter, which a container's root often is not.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  }

 private:
  std::vector<sock_filter> code_;
};

int Usage() {
  std::fprintf(stderr, "usage: refuse_calls tracing,namespaces,mounts,seccomp,users -- command [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__x86_64__)
  std::fprintf(stderr, "refuse_calls: written for x86_64\n");
  return 2;
#endif
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) return Usage();
  std::set<std::string> facilities;
  std::stringstream list(argv[1]);
  for (std::string facility; std::getline(list, facility, ',');) {
    if (!kCalls.contains(facility)) return Usage();
    facilities.insert(facility);
  }
  Program program;
  for (const std::string& facility : facilities)
    for (const int call : kCalls.at(facility)) program.Refuse(call);
  if (facilities.contains("namespaces")) {
    program.Refuse(__NR_clone3, SECCOMP_RET_ERRNO | ENOSYS);
    program.RefuseByFirstArgument(__NR_clone,
                                  CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                      CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET,
                                  false);
  }
  if (facilities.contains("seccomp")) program.RefuseByFirstArgument(__NR_prctl, PR_SET_SECCOMP, true);
  if (facilities.contains("users")) {
    for (const int call : {__NR_chown, __NR_fchown, __NR_lchown}) program.RefuseOtherOwners(call, 1);
    program.RefuseOtherOwners(__NR_fchownat, 2);
  }
  if (!program.Install()) {
    std::fprintf(stderr, "refuse_calls: cannot install the filter: %s\n", std::strerror(errno));
    return 1;
  }
  ::execvp(argv[3], argv + 3);
  std::fprintf(stderr, "refuse_calls: cannot run %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
