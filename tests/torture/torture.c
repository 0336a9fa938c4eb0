/* Fault injection for the torture test, loaded into the tool with LD_PRELOAD.
 *
 * Counts the calls of the functions below and makes one of them fail at its Nth call (or at
 * every call from the Nth on). Configured from the environment, read once at load:
 *
 *   TORTURE_FAIL    FUNCTION:N[:ERROR][:from]   e.g. malloc:17, recv:2:EINTR, send:1:short:from
 *   TORTURE_COUNTS  file that receives "FUNCTION COUNT" lines when the process exits
 *   TORTURE_LOG     file that receives "FUNCTION N ERROR" for every call made to fail
 *
 * ERROR is an errno name (EINTR, EAGAIN, ECONNRESET, EPIPE, EIO, ENOSPC, EMFILE, ENOMEM), a
 * resolver code for getaddrinfo (EAI_AGAIN, EAI_MEMORY, EAI_SYSTEM), or "short": the call goes
 * through for one byte only. Allocations always fail with ENOMEM and no result.
 *
 * The allocations of the TLS library (callers inside libcrypto or libssl) are counted apart,
 * as tls-alloc: they are many and mostly its reading of the CA bundle. So are those made
 * inside getaddrinfo (resolver-alloc), where the C library itself may not survive one failing.
 * Standard input is swapped at load for a stream whose reads are counted here (stdin-read): the
 * C library reaches read from inside, where a preloaded library cannot step in. The tool writes
 * standard output itself, one write (or writev) per line: those calls on descriptor 1 count as
 * stdout-write. read and write on sockets, which the TLS library uses instead of recv and send,
 * count as sock-read and sock-write. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Function {
  kMalloc,
  kCalloc,
  kRealloc,
  kTlsAlloc,
  kRecv,
  kSend,
  kConnect,
  kSocket,
  kGetaddrinfo,
  kStat,
  kFopen,
  kOpendir,
  kReaddir,
  kDlopen,
  kStdoutWrite,
  kStdinRead,
  kSockRead,
  kSockWrite,
  kResolverAlloc,
  kFunctionCount
};

static const char* const kNames[kFunctionCount] = {
    "malloc",       "calloc",      "realloc",   "tls-alloc",  "recv",          "send",    "connect",
    "socket",       "getaddrinfo", "stat",      "fopen",      "opendir",       "readdir", "dlopen",
    "stdout-write", "stdin-read",  "sock-read", "sock-write", "resolver-alloc"};

static const struct {
  const char* name;
  int value;
} kErrors[] = {{"EINTR", EINTR},
               {"EAGAIN", EAGAIN},
               {"ECONNRESET", ECONNRESET},
               {"EPIPE", EPIPE},
               {"EIO", EIO},
               {"ENOSPC", ENOSPC},
               {"EMFILE", EMFILE},
               {"ENOMEM", ENOMEM},
               {"EAI_AGAIN", EAI_AGAIN},
               {"EAI_MEMORY", EAI_MEMORY},
               {"EAI_SYSTEM", EAI_SYSTEM}};

enum { kShort = -1000 };

static unsigned long g_counts[kFunctionCount];
static int g_armed;        /* counting starts once the streams are in place */
static int g_target = -1;  /* the function to fail */
static unsigned long g_at; /* its call number to fail, from 1 */
static int g_from;         /* fail every call from g_at on */
static int g_error = 0;    /* errno or resolver code, or kShort */
static const char* g_error_name = "";
/* Opened when the library loads: the tool refuses itself file writes once its start-up is done,
 * and what is already open stays writable. -1 when not asked for. */
static int g_log = -1;
static int g_counts_file = -1;
static __thread int g_inside;         /* an allocation made while classifying one is not counted */
static int g_in_resolver;             /* inside getaddrinfo */
static unsigned long g_stdout_offset; /* bytes written to standard output so far */

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

/* A descriptor for `path` (appending, created when missing) above the standard ones, so that a
 * closed standard descriptor is still handed to the tool's own first open; -1 for none. */
static int openLog(const char* path) {
  if (path == NULL) {
    return -1;
  }
  int fd =
      (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return -1;
  }
  int high = (int)syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 100);
  (void)syscall(SYS_close, fd);
  return high;
}

static void writeText(int fd, const char* text) {
  if (fd < 0) {
    return;
  }
  size_t size = strlen(text);
  (void)syscall(SYS_write, fd, text, size);
}

/* Counts a call of `function`; true when this call is to fail. */
static int shouldFail(enum Function function) {
  if (!g_armed) {
    return 0;
  }
  unsigned long n = ++g_counts[function];
  if ((int)function != g_target || n < g_at || (!g_from && n != g_at)) {
    return 0;
  }
  char line[128];
  snprintf(line, sizeof line, "%s %lu %s\n", kNames[function], n, g_error_name);
  writeText(g_log, line);
  return 1;
}

/* A reset or a broken pipe is a connection that has really ended: so the peer sees it end
 * too, and neither side waits for the other. */
static void endIfGone(int fd) {
  if (g_error == ECONNRESET || g_error == EPIPE) {
    shutdown(fd, SHUT_RDWR);
  }
}

/* The errno to set for a failed call (not for "short", which is no failure). */
static int failureErrno(int fallback) {
  return g_error > 0 && g_error != kShort ? g_error : fallback;
}

static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

/* ---- allocations ---- */

static int isTlsLibrary(void* caller) {
  /* Callers are few distinct return addresses: remember each one's answer. */
  enum { kSlots = 4096 };
  static uintptr_t keys[kSlots];
  static unsigned char answers[kSlots];
  uintptr_t key = (uintptr_t)caller;
  size_t slot = (key >> 4) % kSlots;
  for (size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
    if (keys[slot] == key) {
      return answers[slot];
    }
    if (keys[slot] == 0) {
      Dl_info info;
      int tls =
          dladdr(caller, &info) != 0 && info.dli_fname != NULL &&
          (strstr(info.dli_fname, "libcrypto") != NULL || strstr(info.dli_fname, "libssl") != NULL);
      keys[slot] = key;
      answers[slot] = (unsigned char)tls;
      return tls;
    }
  }
  return 0;
}

/* Some TLS libraries (OpenSSL 3.6) report a failed allocation by recording an error, which
 * allocates, fails, and is reported again, deeper each time, until the stack runs out. The tool
 * calls into the TLS library only from shallow frames, so an allocation of that library made
 * far deeper than the shallowest allocation of the process is that recursion: it is marked in
 * the log, once, so that the driver tells the crash that follows from one of the tool's. */
static void noteTlsDepth(int tls) {
  enum { kDeep = 1 << 20 };
  static uintptr_t shallowest;
  static int marked;
  const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  if (here > shallowest) {
    shallowest = here;
  }
  if (tls && !marked && shallowest - here > kDeep) {
    marked = 1;
    writeText(g_log, "tls-recursion\n");
  }
}

static int allocationFails(enum Function own, void* caller) {
  if (!g_armed || g_inside) {
    return 0;
  }
  if (g_in_resolver) {
    return shouldFail(kResolverAlloc);
  }
  g_inside = 1;
  int tls = isTlsLibrary(caller);
  g_inside = 0;
  noteTlsDepth(tls);
  return shouldFail(tls ? kTlsAlloc : own);
}

void* malloc(size_t size) {
  if (allocationFails(kMalloc, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (allocationFails(kCalloc, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (allocationFails(kRealloc, __builtin_return_address(0))) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

/* ---- sockets and the resolver ---- */

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static ssize_t (*real)(int, void*, size_t, int);
  if (real == NULL) {
    real = (ssize_t(*)(int, void*, size_t, int))next("recv");
  }
  if (shouldFail(kRecv)) {
    if (g_error == kShort) {
      return real(fd, buffer, size < 1 ? size : 1, flags);
    }
    endIfGone(fd);
    errno = failureErrno(EIO);
    return -1;
  }
  return real(fd, buffer, size, flags);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (real == NULL) {
    real = (ssize_t(*)(int, const void*, size_t, int))next("send");
  }
  if (shouldFail(kSend)) {
    if (g_error == kShort) {
      return real(fd, buffer, size < 1 ? size : 1, flags);
    }
    endIfGone(fd);
    errno = failureErrno(EIO);
    return -1;
  }
  return real(fd, buffer, size, flags);
}

int connect(int fd, __CONST_SOCKADDR_ARG address, socklen_t size) {
  static int (*real)(int, __CONST_SOCKADDR_ARG, socklen_t);
  if (real == NULL) {
    real = (int (*)(int, __CONST_SOCKADDR_ARG, socklen_t))next("connect");
  }
  if (shouldFail(kConnect)) {
    if (g_error == EINTR) {
      /* A signal arriving during connect: the connection is still made in the background,
       * and the caller only hears EINTR. On loopback it is made by the time we return. */
      if (real(fd, address, size) != 0) {
        return -1;
      }
    }
    errno = failureErrno(ECONNREFUSED);
    return -1;
  }
  return real(fd, address, size);
}

int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  if (real == NULL) {
    real = (int (*)(int, int, int))next("socket");
  }
  if (shouldFail(kSocket)) {
    errno = failureErrno(EMFILE);
    return -1;
  }
  return real(domain, type, protocol);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  static int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  if (real == NULL) {
    real = (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))next(
        "getaddrinfo");
  }
  if (shouldFail(kGetaddrinfo)) {
    int code = g_error < 0 ? g_error : EAI_AGAIN;
    if (code == EAI_SYSTEM) {
      errno = EMFILE;
    }
    return code;
  }
  /* Marked in the log, so that a death inside the C library's resolver is told from one
   * after it has returned. */
  writeText(g_log, "resolver-enter\n");
  g_in_resolver = 1;
  int code = real(node, service, hints, result);
  g_in_resolver = 0;
  writeText(g_log, "resolver-leave\n");
  return code;
}

static int isSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) {
    real = (ssize_t(*)(int, void*, size_t))next("read");
  }
  if (g_armed && isSocket(fd) && shouldFail(kSockRead)) {
    if (g_error == kShort) {
      return real(fd, buffer, size < 1 ? size : 1);
    }
    endIfGone(fd);
    errno = failureErrno(EIO);
    return -1;
  }
  return real(fd, buffer, size);
}

/* A standard output write made to fail: where the output breaks off is logged, so the driver
 * can tell what was lost. */
static ssize_t failStdout(void) {
  char line[64];
  snprintf(line, sizeof line, "stdout-offset %lu\n", g_stdout_offset);
  writeText(g_log, line);
  errno = failureErrno(EIO);
  return -1;
}

static ssize_t countedStdout(ssize_t n) {
  if (n > 0) {
    g_stdout_offset += (unsigned long)n;
  }
  return n;
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) {
    real = (ssize_t(*)(int, const void*, size_t))next("write");
  }
  if (g_armed && fd == STDOUT_FILENO) {
    if (shouldFail(kStdoutWrite)) {
      if (g_error != kShort) {
        return failStdout();
      }
      size = size < 1 ? size : 1;
    }
    return countedStdout(real(fd, buffer, size));
  }
  if (g_armed && isSocket(fd) && shouldFail(kSockWrite)) {
    if (g_error == kShort) {
      return real(fd, buffer, size < 1 ? size : 1);
    }
    endIfGone(fd);
    errno = failureErrno(EIO);
    return -1;
  }
  return real(fd, buffer, size);
}

/* The tool hands a long line to standard output in its pieces. */
ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  if (real == NULL) {
    real = (ssize_t(*)(int, const struct iovec*, int))next("writev");
  }
  if (g_armed && fd == STDOUT_FILENO) {
    if (shouldFail(kStdoutWrite)) {
      if (g_error != kShort) {
        return failStdout();
      }
      for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_len > 0) {
          return countedStdout(syscall(SYS_write, fd, pieces[i].iov_base, (size_t)1));
        }
      }
    }
    return countedStdout(real(fd, pieces, count));
  }
  return real(fd, pieces, count);
}

/* ---- files, directories and the loader ---- */

static int statCommon(const char* name, const char* path, struct stat* info) {
  if (shouldFail(kStat)) {
    errno = failureErrno(EIO);
    return -1;
  }
  int (*real)(const char*, struct stat*) = (int (*)(const char*, struct stat*))next(name);
  return real(path, info);
}

int stat(const char* path, struct stat* info) {
  return statCommon("stat", path, info);
}

int stat64(const char* path, struct stat64* info) {
  return statCommon("stat64", path, (struct stat*)info);
}

static FILE* fopenCommon(const char* name, const char* path, const char* mode) {
  if (shouldFail(kFopen)) {
    errno = failureErrno(EMFILE);
    return NULL;
  }
  FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) next(name);
  return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
  return fopenCommon("fopen", path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return fopenCommon("fopen64", path, mode);
}

DIR* opendir(const char* path) {
  static DIR* (*real)(const char*);
  if (real == NULL) {
    real = (DIR * (*)(const char*)) next("opendir");
  }
  if (shouldFail(kOpendir)) {
    errno = failureErrno(EMFILE);
    return NULL;
  }
  return real(path);
}

static struct dirent* readdirCommon(const char* name, DIR* listing) {
  if (shouldFail(kReaddir)) {
    errno = failureErrno(EIO);
    return NULL;
  }
  struct dirent* (*real)(DIR*) = (struct dirent * (*)(DIR*)) next(name);
  return real(listing);
}

struct dirent* readdir(DIR* listing) {
  return readdirCommon("readdir", listing);
}

struct dirent64* readdir64(DIR* listing) {
  return (struct dirent64*)readdirCommon("readdir64", listing);
}

void* dlopen(const char* path, int flags) {
  static void* (*real)(const char*, int);
  if (real == NULL) {
    real = (void* (*)(const char*, int))next("dlopen");
  }
  if (shouldFail(kDlopen)) {
    /* Leaves a real reason for dlerror to give. */
    (void)real("/nonexistent/torture-refused.so", flags);
    return NULL;
  }
  return real(path, flags);
}

/* ---- one-time initialisation ---- */

/* Some TLS libraries (OpenSSL 3.5 and later) report a failed allocation of their own start-up
 * through code that runs that start-up again: a pthread_once nested in the same once-control,
 * which waits for itself forever. Such a nesting is marked in the log, so that the driver tells
 * this hang inside the library from a hang of the tool's. */
int pthread_once(pthread_once_t* control, void (*routine)(void)) {
  static int (*real)(pthread_once_t*, void (*)(void));
  enum { kDepth = 16 };
  static pthread_once_t* running[kDepth];
  static int depth;
  if (real == NULL) {
    real = (int (*)(pthread_once_t*, void (*)(void)))next("pthread_once");
  }
  for (int i = 0; i < depth && i < kDepth; ++i) {
    if (running[i] == control) {
      g_inside = 1;
      int tls = isTlsLibrary(__builtin_return_address(0));
      g_inside = 0;
      writeText(g_log, tls ? "tls-once-nested\n" : "once-nested\n");
      break;
    }
  }
  if (depth < kDepth) {
    running[depth] = control;
  }
  ++depth;
  int result = real(control, routine);
  --depth;
  return result;
}

/* ---- standard input and output ---- */

static ssize_t readIn(void* cookie, char* buffer, size_t size) {
  (void)cookie;
  if (shouldFail(kStdinRead)) {
    if (g_error != kShort) {
      errno = failureErrno(EIO);
      return -1;
    }
    size = size < 1 ? size : 1;
  }
  return syscall(SYS_read, STDIN_FILENO, buffer, size);
}

static int closeNothing(void* cookie) {
  (void)cookie;
  return 0;
}

static void parseConfig(void) {
  g_log = openLog(getenv("TORTURE_LOG"));
  g_counts_file = openLog(getenv("TORTURE_COUNTS"));
  const char* fail = getenv("TORTURE_FAIL");
  if (fail == NULL || *fail == '\0') {
    return;
  }
  static char setting[256];
  snprintf(setting, sizeof setting, "%s", fail);
  char* rest = setting;
  const char* name = strsep(&rest, ":");
  const char* at = rest != NULL ? strsep(&rest, ":") : NULL;
  for (int i = 0; i < kFunctionCount; ++i) {
    if (strcmp(kNames[i], name) == 0) {
      g_target = i;
    }
  }
  if (g_target < 0 || at == NULL) {
    static const char kText[] = "torture: TORTURE_FAIL must be FUNCTION:N[:ERROR][:from]\n";
    (void)syscall(SYS_write, STDERR_FILENO, kText, sizeof kText - 1);
    _exit(125);
  }
  g_at = strtoul(at, NULL, 10);
  while (rest != NULL) {
    const char* word = strsep(&rest, ":");
    if (strcmp(word, "from") == 0) {
      g_from = 1;
    } else if (strcmp(word, "short") == 0) {
      g_error = kShort;
      g_error_name = "short";
    } else {
      for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
        if (strcmp(kErrors[i].name, word) == 0) {
          g_error = kErrors[i].value;
          g_error_name = kErrors[i].name;
        }
      }
    }
  }
}

__attribute__((constructor)) static void start(void) {
  parseConfig();
  FILE* in = fopencookie(NULL, "r", (cookie_io_functions_t){readIn, NULL, NULL, closeNothing});
  if (in == NULL) {
    _exit(125);
  }
  stdin = in;
  g_armed = 1;
}

__attribute__((destructor)) static void finish(void) {
  g_armed = 0;
  if (g_counts_file < 0) {
    return;
  }
  char text[kFunctionCount * 48];
  size_t size = 0;
  for (int i = 0; i < kFunctionCount; ++i) {
    size += (size_t)snprintf(text + size, sizeof text - size, "%s %lu\n", kNames[i], g_counts[i]);
  }
  writeText(g_counts_file, text);
}
