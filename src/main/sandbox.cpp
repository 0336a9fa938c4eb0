// The walls put up once start-up is done: from then on the tool reads standard input, resolves
// names, connects out, reads its sockets and writes its standard output and error, and a fault
// in the code that reads what the server sent can do little more. Every step is best effort:
// where the kernel (or an emulator) lacks a feature the tool runs on without it and says
// nothing, since its output is its interface.

#include <errno.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "main/driver.hpp"

// Older kernel headers lack the later rights; their values are fixed by the kernel's ABI.
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
// The system call numbers are the same on every architecture.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace driver {

namespace {

// LeakSanitizer stops the threads at exit from a helper process it clones and attaches with
// ptrace, and the sanitizers start a symbolizer program for their reports: those builds keep
// new processes, ptrace and exec. Everything else is walled as in the release build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// The kernel's ruleset attribute as of Landlock 6. Older kernels take a prefix of it: the
// size passed says which fields they read.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// No file or directory written, truncated, made, removed, linked or renamed, no program run,
// no ioctl on a device opened from now on; reading stays open, since the resolver reads its
// files and loads its modules. No TCP port bound; connecting stays open to every port, since
// a redirect may lead anywhere. No abstract Unix socket reached and no signal sent outside the
// tool. Each kernel gets what its Landlock version knows.
void restrictFileSystemAndNetwork() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    return;
  }
  RulesetAttr attr{};
  attr.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (!kSanitizerBuild) {
    attr.handled_access_fs |= LANDLOCK_ACCESS_FS_EXECUTE;
  }
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 2) {
    attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
  }
  if (abi >= 3) {
    attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
  }
  if (abi >= 4) {
    attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 5) {
    attr.handled_access_fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size = sizeof attr;
  }
  // No rule is added: what the ruleset handles is refused everywhere.
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0U);
  if (ruleset < 0) {
    return;
  }
  (void)::syscall(SYS_landlock_restrict_self, ruleset, 0U);
  ::close(static_cast<int>(ruleset));
}

// What the tool never does after start-up, refused with EPERM, an ordinary failure wherever
// it would be met. A call this system (or this version of the library) does not know is left
// out and the others still go in.
void refuseSystemCalls() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    return;
  }
  // A call made through another architecture's entry (a 32-bit one on a 64-bit system) would
  // pass by the rules below, so all of them are refused.
  (void)::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
  const auto refuse = [filter](const char* name) {
    const int number = ::seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR) {
      (void)::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0);
    }
  };
  // listen is there because Landlock checks bind alone, and listening on a socket never bound
  // binds it to a free port.
  for (const char* name : {"listen",       "process_vm_readv", "process_vm_writev",
                           "mount",        "umount",           "umount2",
                           "pivot_root",   "move_mount",       "open_tree",
                           "fsopen",       "fsconfig",         "fsmount",
                           "fspick",       "mount_setattr",    "bpf",
                           "kexec_load",   "kexec_file_load",  "init_module",
                           "finit_module", "delete_module"}) {
    refuse(name);
  }
  // Asking for the current personality changes nothing.
  // (The library's comparison macros are C compound literals: the structures are filled here.)
  const scmp_arg_cmp not_a_query{0, SCMP_CMP_NE, 0xffffffffU, 0};
  (void)::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(personality), 1,
                                 &not_a_query);
  if (!kSanitizerBuild) {
    for (const char* name : {"execve", "execveat", "fork", "vfork", "ptrace"}) {
      refuse(name);
    }
    // clone makes threads as well as processes: only a call without CLONE_THREAD is refused.
    // The flags are the first argument, but the second on s390.
#if defined(__s390__) || defined(__s390x__)
    constexpr unsigned kCloneFlags = 1;
#else
    constexpr unsigned kCloneFlags = 0;
#endif
    const scmp_arg_cmp no_thread{kCloneFlags, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
    (void)::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &no_thread);
    // clone3 passes its flags in memory, out of a filter's reach. ENOSYS makes the C library
    // fall back to clone, where the flags are checked, so a thread (which the resolver may
    // start) is still made and a process is not.
    (void)::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  }
  (void)::seccomp_load(filter);
  ::seccomp_release(filter);
}

}  // namespace

void enterSandbox() {
  // Required by both walls for a process without privileges, and on its own it keeps a
  // program started from here (were one started) from gaining any.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return;
  }
  restrictFileSystemAndNetwork();
  refuseSystemCalls();
}

}  // namespace driver
