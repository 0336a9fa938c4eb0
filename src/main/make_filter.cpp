// Run at build time: writes the sandbox's system-call filter, compiled for this architecture
// by libseccomp, as C++ arrays of BPF instructions, so that the tool loads it with one call
// and needs neither the library nor an allocation at run time.
//
//   make_filter OUTPUT.hpp

#include <errno.h>
#include <linux/filter.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

// Calls newer than some libseccomp releases: the system headers' numbers stand in where the
// library does not know the name, and where the headers do not know them either the call is
// left out.
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 (-1)
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat (-1)
#endif
#ifndef __NR_getxattrat
#define __NR_getxattrat (-1)
#endif
#ifndef __NR_listxattrat
#define __NR_listxattrat (-1)
#endif
#ifndef __NR_removexattrat
#define __NR_removexattrat (-1)
#endif

namespace {

// Which builds refuse a call: the sanitizer builds keep new processes, ptrace and exec, which
// LeakSanitizer and the symbolizer need.
enum class Builds { Every, Release };

// One refusal: the call, the error it gets, and the argument tests that must all hold (none:
// always refused). Several rows for one call refuse it when any of them holds.
struct Refusal {
  const char* call;
  int error = EPERM;
  std::vector<scmp_arg_cmp> when = {};
  Builds builds = Builds::Every;
  long number = -1;  // the system headers' number, used when libseccomp lacks the name
};

// The argument that carries clone's flags: the first, but the second on s390.
#if defined(__s390__) || defined(__s390x__)
constexpr unsigned kCloneFlags = 1;
#else
constexpr unsigned kCloneFlags = 0;
#endif

constexpr std::uint64_t kLow32 = 0xffffffffU;

// The refusals, EPERM unless said. No row looks at the arguments of a call the print or the
// fetch makes (write, read, recv, send, poll and their kin), so the kernel answers those from
// its cache of calls whose answer never depends on their arguments.
const Refusal kRefusals[] = {
    // Landlock checks bind alone, and listening on a socket never bound binds it to a free
    // port.
    {"listen"},
    {"process_vm_readv"},
    {"process_vm_writev"},
    {"mount"},
    {"umount"},
    {"umount2"},
    {"pivot_root"},
    {"move_mount"},
    {"open_tree"},
    {"fsopen"},
    {"fsconfig"},
    {"fsmount"},
    {"fspick"},
    {"mount_setattr"},
    {"bpf"},
    {"kexec_load"},
    {"kexec_file_load"},
    {"init_module"},
    {"finit_module"},
    {"delete_module"},
    // Asking for the current personality changes nothing.
    {"personality", EPERM, {{0, SCMP_CMP_NE, 0xffffffffU, 0}}},
    // The request is an int to the kernel: only its low 32 bits are compared, so bits above
    // them cannot carry a refused request past the rule.
    {"ioctl", EPERM, {{1, SCMP_CMP_MASKED_EQ, kLow32, TIOCSTI}}},
    {"ioctl", EPERM, {{1, SCMP_CMP_MASKED_EQ, kLow32, TIOCLINUX}}},
    // io_uring runs its operations out of the filter's sight (listen among them).
    {"io_uring_setup"},
    {"io_uring_enter"},
    {"io_uring_register"},
    {"keyctl"},
    {"add_key"},
    {"request_key"},
    {"userfaultfd"},
    {"perf_event_open"},
    {"unshare"},
    {"setns"},
    // Landlock's write rights leave modes, owners, times and extended attributes alone.
    {"chmod"},
    {"fchmod"},
    {"fchmodat"},
    {"fchmodat2", EPERM, {}, Builds::Every, __NR_fchmodat2},
    {"chown"},
    {"fchown"},
    {"lchown"},
    {"fchownat"},
    {"chown32"},
    {"fchown32"},
    {"lchown32"},
    {"utime"},
    {"utimes"},
    {"futimesat"},
    {"utimensat"},
    {"utimensat_time64"},
    {"setxattr"},
    {"lsetxattr"},
    {"fsetxattr"},
    {"getxattr"},
    {"lgetxattr"},
    {"fgetxattr"},
    {"listxattr"},
    {"llistxattr"},
    {"flistxattr"},
    {"removexattr"},
    {"lremovexattr"},
    {"fremovexattr"},
    {"setxattrat", EPERM, {}, Builds::Every, __NR_setxattrat},
    {"getxattrat", EPERM, {}, Builds::Every, __NR_getxattrat},
    {"listxattrat", EPERM, {}, Builds::Every, __NR_listxattrat},
    {"removexattrat", EPERM, {}, Builds::Every, __NR_removexattrat},
    {"inotify_init"},
    {"inotify_init1"},
    {"fanotify_init"},
    // Another process's limits and scheduling: process 0 is the caller.
    {"prlimit64", EPERM, {{0, SCMP_CMP_NE, 0, 0}}},
    {"sched_setaffinity", EPERM, {{0, SCMP_CMP_NE, 0, 0}}},
    {"sched_setscheduler", EPERM, {{0, SCMP_CMP_NE, 0, 0}}},
    {"sched_setparam", EPERM, {{0, SCMP_CMP_NE, 0, 0}}},
    {"sched_setattr", EPERM, {{0, SCMP_CMP_NE, 0, 0}}},
    {"setpriority", EPERM, {{0, SCMP_CMP_NE, PRIO_PROCESS, 0}}},
    {"setpriority", EPERM, {{1, SCMP_CMP_NE, 0, 0}}},
    {"ioprio_set", EPERM, {{0, SCMP_CMP_NE, IOPRIO_WHO_PROCESS, 0}}},
    {"ioprio_set", EPERM, {{1, SCMP_CMP_NE, 0, 0}}},
    {"execve", EPERM, {}, Builds::Release},
    {"execveat", EPERM, {}, Builds::Release},
    {"fork", EPERM, {}, Builds::Release},
    {"vfork", EPERM, {}, Builds::Release},
    {"ptrace", EPERM, {}, Builds::Release},
    // clone makes threads as well as processes: only a call without CLONE_THREAD is refused.
    {"clone", EPERM, {{kCloneFlags, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0}}, Builds::Release},
    // clone3 passes its flags in memory, out of a filter's reach. ENOSYS makes the C library
    // fall back to clone, where the flags are checked, so a thread (which the resolver may
    // start) is still made and a process is not.
    {"clone3", ENOSYS, {}, Builds::Release},
};

// Sockets of the Unix, IPv4 and IPv6 families (and route netlink) only, EAFNOSUPPORT for every
// other. A family at or above the highest known one, or with bits set above an int's, fails
// the second row. Where the system has socketcall (i386, s390, powerpc, ...), a socket can be
// made through it with its arguments in memory, out of a filter's reach, and libseccomp
// refuses every socket made through it once the arguments are compared: no family is refused
// there.
std::vector<Refusal> socketFamilyRefusals() {
#ifdef __NR_socketcall
  return {};
#else
  // The resolver asks the kernel for the machine's addresses over a route netlink socket when
  // it sorts several; no other netlink protocol is opened.
  std::vector<Refusal> rows = {
      {"socket", EAFNOSUPPORT, {{0, SCMP_CMP_EQ, AF_NETLINK, 0}, {2, SCMP_CMP_NE, 0, 0}}},
      {"socket", EAFNOSUPPORT, {{0, SCMP_CMP_GE, AF_MAX, 0}}}};
  for (int family = 0; family < AF_MAX; ++family) {
    if (family != AF_UNIX && family != AF_INET && family != AF_INET6 && family != AF_NETLINK) {
      rows.push_back(
          {"socket", EAFNOSUPPORT, {{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(family), 0}}});
    }
  }
  return rows;
#endif
}

// The filter's instructions for one kind of build; empty when libseccomp fails.
std::vector<sock_filter> compile(bool sanitizer_build) {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    return {};
  }
  // A call made through another architecture's entry (a 32-bit one on a 64-bit system) would
  // pass by the rules below, so all of them are refused.
  ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
  std::vector<Refusal> rows(std::begin(kRefusals), std::end(kRefusals));
  for (const Refusal& row : socketFamilyRefusals()) {
    rows.push_back(row);
  }
  for (const Refusal& row : rows) {
    if (sanitizer_build && row.builds == Builds::Release) {
      continue;
    }
    int number = ::seccomp_syscall_resolve_name(row.call);
    if (number == __NR_SCMP_ERROR) {
      if (row.number < 0) {
        continue;  // unknown to this system
      }
      number = static_cast<int>(row.number);
    }
    // A call this architecture lacks (chown32 on a 64-bit one) is refused by the library and
    // left out.
    (void)::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(row.error)), number,
                                   static_cast<unsigned>(row.when.size()), row.when.data());
  }
  std::vector<sock_filter> program;
  if (std::FILE* file = std::tmpfile()) {
    if (::seccomp_export_bpf(filter, ::fileno(file)) == 0) {
      std::rewind(file);
      sock_filter instruction;
      while (std::fread(&instruction, sizeof instruction, 1, file) == 1) {
        program.push_back(instruction);
      }
    }
    std::fclose(file);
  }
  ::seccomp_release(filter);
  return program;
}

std::string arrayText(const char* name, const std::vector<sock_filter>& program) {
  std::string text = std::string("inline constexpr sock_filter ") + name + "[] = {\n";
  char line[80];
  for (const sock_filter& instruction : program) {
    std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", instruction.code,
                  instruction.jt, instruction.jf, instruction.k);
    text += line;
  }
  return text + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.hpp\n", argv[0]);
    return 2;
  }
  const std::vector<sock_filter> release = compile(false);
  const std::vector<sock_filter> sanitizer = compile(true);
  if (release.empty() || sanitizer.empty()) {
    std::fprintf(stderr, "%s: libseccomp could not make the filter\n", argv[0]);
    return 1;
  }
  const std::string text =
      "#pragma once\n"
      "// Written by make_filter at build time for the target architecture; do not edit.\n"
      "// The sandbox's system-call filter: the release build's, then the sanitizer builds'.\n\n"
      "#include <linux/filter.h>\n\nnamespace driver {\n\n" +
      arrayText("kReleaseFilter", release) + "\n" + arrayText("kSanitizerFilter", sanitizer) +
      "\n}  // namespace driver\n";
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
