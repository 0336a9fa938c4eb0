// The walls put up once start-up is done: from then on the tool reads standard input, the
// resolver's files and the CA certificates, resolves names, connects out, reads its sockets
// and writes its standard output and error, and a fault in the code that reads what the
// server sent can do little more. Every step is best effort: where the kernel (or an
// emulator) lacks a feature the tool runs on without it and says nothing, since its output
// is its interface. Nothing here allocates, so no failure can stop it half way.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__GLIBC__)
#include <dlfcn.h>
#include <gnu/libc-version.h>
#endif

#include "main/driver.hpp"
#include "main/sanitizer_build.hpp"
#include "main/seccomp_filter.hpp"  // written by make_filter at build time
#include "page/net/ca_search.hpp"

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
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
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

// The Landlock calls' numbers come from the system headers; headers older than Landlock
// build a tool without it.
#if defined(SYS_landlock_create_ruleset) && defined(SYS_landlock_add_rule) && \
    defined(SYS_landlock_restrict_self)
#define SCRAP_HAVE_LANDLOCK 1
#endif

namespace driver {

namespace {

#ifdef SCRAP_HAVE_LANDLOCK

// The kernel's ruleset attribute as of Landlock 6. Older kernels take a prefix of it: the
// size passed says which fields they read.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// The kernel's rule for a file or a folder and what is beneath it (packed, as the kernel has
// it).
struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// What each Landlock version adds to the rights the ruleset handles, which are refused
// wherever no rule allows them: no file or directory read (outside the places below),
// written, truncated, made, removed, linked or renamed, no ioctl on a device opened from now
// on, no pathname Unix socket reached (but the name-service daemons'); no TCP port bound
// (connecting stays open to every port, since a redirect may lead anywhere); no abstract Unix
// socket reached and no signal sent outside the tool. Running a program is refused apart, by
// build.
struct RightsFrom {
  long abi;
  std::uint64_t fs = 0;
  std::uint64_t net = 0;
  std::uint64_t scoped = 0;
};

constexpr RightsFrom kRightsByAbi[] = {
    {1, kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
            LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
            LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
            LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM},
    {2, LANDLOCK_ACCESS_FS_REFER},
    {3, LANDLOCK_ACCESS_FS_TRUNCATE},
    {4, 0, LANDLOCK_ACCESS_NET_BIND_TCP},
    {5, LANDLOCK_ACCESS_FS_IOCTL_DEV},
    {6, 0, 0, LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL},
    {9, LANDLOCK_ACCESS_FS_RESOLVE_UNIX},
};

// Folders that stay readable: the resolver's files, the folders its modules load from (and
// their multiarch folders beneath), the time zones the TLS library reads through
// /etc/localtime.
constexpr const char* kReadable[] = {
    "/etc",     "/lib",       "/lib64",     "/lib32",      "/libx32",
    "/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/libx32", "/usr/share/zoneinfo"};
// What the sanitizers' run-time reads: the process's own /proc folder, the symbolizer
// programs. The program's own folder is added to these.
constexpr const char* kReadableForSanitizers[] = {"/proc/self", "/usr/bin", "/bin"};

// Files the resolver and the TLS library read, which may be links out of /etc (resolv.conf
// into /run, for one): each link's target folder stays readable as well.
constexpr const char* kLinkedFiles[] = {"/etc/resolv.conf", "/etc/hosts",    "/etc/nsswitch.conf",
                                        "/etc/host.conf",   "/etc/gai.conf", "/etc/localtime"};

// The name-service daemons' sockets: the name service cache, the systemd resolver, avahi's
// and sssd's. Only those there when the rules are made stay reachable.
constexpr const char* kNameServiceSockets[] = {"/run/nscd/socket",
                                               "/var/run/nscd/socket",
                                               "/run/systemd/resolve/io.systemd.Resolve",
                                               "/run/avahi-daemon/socket",
                                               "/var/run/avahi-daemon/socket",
                                               "/var/lib/sss/pipes/nss"};

// Allows `access` beneath `path` (a file or a folder); silent when it does not exist.
void allow(int ruleset, const char* path, std::uint64_t access) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  const PathBeneathAttr rule{access, fd};
  (void)::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U);
  ::close(fd);
}

// Allows reading the folder that holds `path`, which is changed in place and restored.
void allowFolderOf(int ruleset, char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return;
  }
  const char kept = slash[1];
  slash[1] = '\0';
  allow(ruleset, path, kRead);
  slash[1] = kept;
}

// Follows the links from `file` (a few steps at most), allowing each target's folder.
void allowLinkTargets(int ruleset, const char* file) {
  // Static, not on the stack: this runs once, and paths may be long.
  static char current[PATH_MAX];
  static char target[PATH_MAX];
  if (std::strlen(file) >= sizeof current) {
    return;
  }
  std::strcpy(current, file);
  for (int step = 0; step < 8; ++step) {
    const ssize_t size = ::readlink(current, target, sizeof target - 1);
    if (size < 0) {
      return;  // the end of the chain, or nothing there
    }
    target[size] = '\0';
    if (target[0] == '/') {
      std::memcpy(current, target, static_cast<std::size_t>(size) + 1);
    } else {
      // A relative target is relative to the link's folder.
      char* slash = std::strrchr(current, '/');
      const std::size_t folder = static_cast<std::size_t>(slash - current) + 1;
      if (folder + static_cast<std::size_t>(size) >= sizeof current) {
        return;
      }
      std::memcpy(current + folder, target, static_cast<std::size_t>(size) + 1);
    }
    allowFolderOf(ruleset, current);
  }
}

// The CA places that are folders (hashed certificate directories, which the TLS library
// reads during the handshake): every one there stays readable, since which one the search
// accepted matters little for public certificates.
void allowCaFolders(int ruleset) {
  for (const std::string_view place : page::tls::kCaPlaces) {
    if (!page::tls::isBundlePlace(place) && place.size() < PATH_MAX) {
      static char path[PATH_MAX];
      place.copy(path, place.size());
      path[place.size()] = '\0';
      allow(ruleset, path, kRead);
    }
  }
}

// Where the C library itself was loaded from, whose folder its modules load from too.
void allowCLibraryFolder(int ruleset) {
#if defined(__GLIBC__)
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &info) != 0 &&
      info.dli_fname != nullptr && std::strlen(info.dli_fname) < PATH_MAX) {
    static char path[PATH_MAX];
    std::strcpy(path, info.dli_fname);
    allowFolderOf(ruleset, path);
  }
#else
  (void)ruleset;
#endif
}

// The program's own folder, whose files the sanitizers' symbolizer reads.
void allowProgramFolder(int ruleset) {
  static char path[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (size > 0) {
    path[size] = '\0';
    allowFolderOf(ruleset, path);
  }
}

void addRules(int ruleset, std::uint64_t handled_fs) {
  for (const char* path : kReadable) {
    allow(ruleset, path, kRead);
  }
  for (const char* file : kLinkedFiles) {
    allowLinkTargets(ruleset, file);
  }
  allowCaFolders(ruleset);
  allowCLibraryFolder(ruleset);
  if (kSanitizerBuild) {
    for (const char* path : kReadableForSanitizers) {
      allow(ruleset, path, kRead);
    }
    allowProgramFolder(ruleset);
  }
  if ((handled_fs & LANDLOCK_ACCESS_FS_RESOLVE_UNIX) != 0) {
    for (const char* socket : kNameServiceSockets) {
      allow(ruleset, socket, LANDLOCK_ACCESS_FS_RESOLVE_UNIX);
    }
  }
}

// A ruleset handling what the table gives versions up to `abi`; -1 when the kernel refuses it.
long makeRuleset(long abi, std::uint64_t& handled_fs) {
  RulesetAttr attr{};
  for (const RightsFrom& rights : kRightsByAbi) {
    if (rights.abi <= abi) {
      attr.handled_access_fs |= rights.fs;
      attr.handled_access_net |= rights.net;
      attr.scoped |= rights.scoped;
    }
  }
  if (!kSanitizerBuild) {
    attr.handled_access_fs |= LANDLOCK_ACCESS_FS_EXECUTE;
  }
  handled_fs = attr.handled_access_fs;
  // A kernel that knows no field gets none of it: the size ends with the last one used.
  const std::size_t size = attr.scoped != 0               ? sizeof attr
                           : attr.handled_access_net != 0 ? offsetof(RulesetAttr, scoped)
                                                          : sizeof attr.handled_access_fs;
  return ::syscall(SYS_landlock_create_ruleset, &attr, size, 0U);
}

void restrictFileSystemAndNetwork() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  std::uint64_t handled_fs = 0;
  long ruleset = -1;
  // A kernel that refuses a right its version should know gets the walls of the versions
  // below, rather than none.
  for (; abi >= 1 && ruleset < 0; --abi) {
    ruleset = makeRuleset(abi, handled_fs);
  }
  if (ruleset < 0) {
    return;
  }
  addRules(static_cast<int>(ruleset), handled_fs);
  (void)::syscall(SYS_landlock_restrict_self, ruleset, 0U);
  ::close(static_cast<int>(ruleset));
}

#else

void restrictFileSystemAndNetwork() {}

#endif

// Loads the filter compiled at build time (see make_filter.cpp for its rules): one call,
// which the kernel refuses whole or takes whole.
void refuseSystemCalls(std::span<const sock_filter> filter) {
  sock_fprog program{};
  program.len = static_cast<unsigned short>(filter.size());
  // The kernel copies the program and never writes it.
  program.filter = const_cast<sock_filter*>(filter.data());
  (void)::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
}

}  // namespace

void enterSandbox() {
  // Required by both walls for a process without privileges, and on its own it keeps a
  // program started from here (were one started) from gaining any.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return;
  }
  restrictFileSystemAndNetwork();
  refuseSystemCalls(kSanitizerBuild ? std::span<const sock_filter>(kSanitizerFilter)
                                    : std::span<const sock_filter>(kReleaseFilter));
}

}  // namespace driver
