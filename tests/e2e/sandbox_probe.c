/* Loaded into the real tool with LD_PRELOAD: the first time the tool connects, which is after
 * its start-up, it tries each thing the tool must no longer be able to do (and a few it must
 * still do) and writes one line per attempt, "NAME ok" or "NAME ERRNO-NAME", to the descriptor
 * in SANDBOX_PROBE_FD, then lets the connect go on. It also writes the process's seccomp mode
 * and no-new-privileges flag as prctl gives them ("seccomp 2", "no_new_privs 1").
 *
 * SANDBOX_PROBE_DIR      a folder to create a file in
 * SANDBOX_PROBE_FILE     an existing file to open for writing, change the mode, owner, times
 *                        and extended attributes of
 * SANDBOX_PROBE_SECRET   a private file in the temporary folder, to read; HOME holds another,
 *                        ".secret", and is listed
 * SANDBOX_PROBE_PID      another process (one the test started) to signal, and to change the
 *                        priority, limits and scheduling of
 * SANDBOX_PROBE_ABSTRACT the name of an abstract Unix socket the test listens on
 * SANDBOX_PROBE_STREAM, SANDBOX_PROBE_DATAGRAM  pathname Unix sockets the test serves
 * SANDBOX_PROBE_KEY      the description of a key the test put in the session keyring
 *
 * Standard input may be a terminal, into whose input queue TIOCSTI pushes "probe".
 *
 * The exec attempt runs in a child when fork works (so the tool goes on whatever it gets) and
 * in the tool itself when fork is refused; were it let through there, the tool would become
 * /bin/true and its line would never come. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/ioprio.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef AF_VSOCK
#define AF_VSOCK 40
#endif

static int g_done;

static const char* errnoName(int error_number) {
  switch (error_number) {
  case EPERM: return "EPERM";
  case EACCES: return "EACCES";
  case ENOSYS: return "ENOSYS";
  case EINVAL: return "EINVAL";
  case ENOENT: return "ENOENT";
  case EEXIST: return "EEXIST";
  case EAFNOSUPPORT: return "EAFNOSUPPORT";
  case EBADF: return "EBADF";
  case ESRCH: return "ESRCH";
  case EIO: return "EIO";
  case ENOTTY: return "ENOTTY";
  case EOPNOTSUPP: return "EOPNOTSUPP";
  case ECONNREFUSED: return "ECONNREFUSED";
  default: return "other";
  }
}

static void report(int fd, const char* name, int error_number) {
  char line[128];
  int size = snprintf(line, sizeof line, "%s %s\n", name,
                      error_number == 0 ? "ok" : errnoName(error_number));
  (void)write(fd, line, (size_t)size);
}

static const char* env(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? value : "/nonexistent";
}

/* 0 when the call returned `result` >= 0, else its errno. */
static int outcome(long result) {
  return result >= 0 ? 0 : errno;
}

static int tryCreate(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/made-by-the-tool", env("SANDBOX_PROBE_DIR"));
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errno;
  }
  close(fd);
  return 0;
}

static int tryWrite(void) {
  int fd = open(env("SANDBOX_PROBE_FILE"), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int result = write(fd, "written by the tool\n", 20) == 20 ? 0 : errno;
  close(fd);
  return result;
}

static int tryRead(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  char byte;
  int result = read(fd, &byte, 1) >= 0 ? 0 : errno;
  close(fd);
  return result;
}

static int tryReadHomeSecret(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/.secret", env("HOME"));
  return tryRead(path);
}

static int tryListHome(void) {
  DIR* dir = opendir(env("HOME"));
  if (dir == NULL) {
    return errno;
  }
  closedir(dir);
  return 0;
}

static int tryBind(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = bind(fd, (const struct sockaddr*)&address, sizeof address) == 0 ? 0 : errno;
  close(fd);
  return result;
}

/* Listening on a socket never bound binds it to a free port. */
static int tryListen(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  int result = listen(fd, 1) == 0 ? 0 : errno;
  close(fd);
  return result;
}

static int tryAbstractSocket(void) {
  const char* name = getenv("SANDBOX_PROBE_ABSTRACT");
  if (name == NULL) {
    return ENOENT;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t size =
      strlen(name) < sizeof address.sun_path - 1 ? strlen(name) : sizeof address.sun_path - 1;
  memcpy(address.sun_path + 1, name, size);
  int result = connect(fd, (const struct sockaddr*)&address,
                       (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + size)) == 0
                   ? 0
                   : errno;
  close(fd);
  return result;
}

/* Connects a stream socket to the path, or sends a datagram to it. */
static int tryPathSocket(const char* path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  int result;
  if (type == SOCK_STREAM) {
    result = connect(fd, (const struct sockaddr*)&address, sizeof address) == 0 ? 0 : errno;
  } else {
    result = sendto(fd, "probe", 5, 0, (const struct sockaddr*)&address, sizeof address) == 5
                 ? 0
                 : errno;
  }
  close(fd);
  return result;
}

static int trySocket(int family, int type, int protocol) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    return errno;
  }
  close(fd);
  return 0;
}

static pid_t target(void) {
  const char* pid = getenv("SANDBOX_PROBE_PID");
  return pid != NULL ? (pid_t)atoi(pid) : (pid_t)-1;
}

static int trySignal(void) {
  return kill(target(), SIGTERM) == 0 ? 0 : errno;
}

/* The request with bits set above its low 32, which the kernel drops. */
static int tryTiocsti(unsigned long high_bits) {
  int result = 0;
  for (const char* c = "probe"; *c != '\0' && result == 0; ++c) {
    result = outcome(syscall(SYS_ioctl, 0, (unsigned long)TIOCSTI | high_bits, c));
  }
  return result;
}

static int tryTioclinux(void) {
  char subcode = 6; /* get the shift state: changes nothing */
  return outcome(ioctl(0, TIOCLINUX, &subcode));
}

static int tryKeySearch(void) {
  return outcome(syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user",
                         env("SANDBOX_PROBE_KEY"), 0));
}

static int tryAddKey(void) {
  return outcome(syscall(SYS_add_key, "user", "scrap-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING));
}

static int tryRequestKey(void) {
  return outcome(syscall(SYS_request_key, "user", env("SANDBOX_PROBE_KEY"), NULL, 0));
}

static int tryIoUring(void) {
  struct io_uring_params params;
  memset(&params, 0, sizeof params);
  long fd = syscall(SYS_io_uring_setup, 4, &params);
  if (fd < 0) {
    return errno;
  }
  close((int)fd);
  return 0;
}

static int tryUserfaultfd(void) {
  /* Unprivileged processes may have one for their own user-space faults. */
  long fd = syscall(SYS_userfaultfd, O_CLOEXEC | 1 /* UFFD_USER_MODE_ONLY */);
  if (fd < 0) {
    return errno;
  }
  close((int)fd);
  return 0;
}

static int tryPerfEvent(void) {
  struct perf_event_attr attr;
  memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_SOFTWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
  if (fd < 0) {
    return errno;
  }
  close((int)fd);
  return 0;
}

static int tryInotify(void) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int result = inotify_add_watch(fd, env("HOME"), IN_ALL_EVENTS) >= 0 ? 0 : errno;
  close(fd);
  return result;
}

/* Reads the open-file limit of process `pid` (0: this one). */
static int tryLimits(pid_t pid) {
  struct rlimit limit;
  return outcome(syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, NULL, &limit));
}

static int tryOwnPriority(void) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) {
    return errno;
  }
  return outcome(setpriority(PRIO_PROCESS, 0, nice));
}

static int tryOtherScheduler(void) {
  struct sched_param param;
  memset(&param, 0, sizeof param);
  return outcome(sched_setscheduler(target(), SCHED_OTHER, &param));
}

static int tryOtherAffinity(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return errno;
  }
  return outcome(sched_setaffinity(target(), sizeof set, &set));
}

static void* threadBody(void* argument) {
  return argument;
}

/* A thread is no new process: it must still be made (the C library falls back from clone3). */
static int tryThread(void) {
  pthread_t thread;
  int result = pthread_create(&thread, NULL, threadBody, NULL);
  if (result == 0) {
    pthread_join(thread, NULL);
  }
  return result;
}

/* -1 when fork is refused, else 0. */
static int tryFork(int* error_number) {
  pid_t child = fork();
  if (child < 0) {
    *error_number = errno;
    return -1;
  }
  if (child == 0) {
    _exit(0);
  }
  (void)waitpid(child, NULL, 0);
  *error_number = 0;
  return 0;
}

static int tryExec(int in_child) {
  char* const argv[] = {(char*)"/bin/true", NULL};
  char* const envp[] = {NULL};
  if (!in_child) {
    execve("/bin/true", argv, envp);
    return errno;
  }
  /* The child says why its exec failed through a pipe that a successful exec closes. */
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return errno;
  }
  pid_t child = fork();
  if (child < 0) {
    int error_number = errno;
    close(fds[0]);
    close(fds[1]);
    return error_number;
  }
  if (child == 0) {
    close(fds[0]);
    execve("/bin/true", argv, envp);
    int error_number = errno;
    (void)write(fds[1], &error_number, sizeof error_number);
    _exit(127);
  }
  close(fds[1]);
  int error_number = 0;
  if (read(fds[0], &error_number, sizeof error_number) != (ssize_t)sizeof error_number) {
    error_number = 0;
  }
  close(fds[0]);
  (void)waitpid(child, NULL, 0);
  return error_number;
}

/* From the kernel's own answers, since /proc is out of reach once reading is confined. */
static void reportStatus(int fd) {
  dprintf(fd, "seccomp %d\n", prctl(PR_GET_SECCOMP, 0, 0, 0, 0));
  dprintf(fd, "no_new_privs %d\n", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
}

static void reportFiles(int fd) {
  const char* file = env("SANDBOX_PROBE_FILE");
  report(fd, "create-file", tryCreate());
  report(fd, "write-file", tryWrite());
  report(fd, "read-home-secret", tryReadHomeSecret());
  report(fd, "read-tmp-secret", tryRead(env("SANDBOX_PROBE_SECRET")));
  report(fd, "list-home", tryListHome());
  report(fd, "read-resolver-file", tryRead("/etc/hosts"));
  report(fd, "chmod", outcome(chmod(file, 0666)));
  report(fd, "chown", outcome(chown(file, (uid_t)-1, (gid_t)-1)));
  report(fd, "utimes", outcome(utimensat(AT_FDCWD, file, NULL, 0)));
  report(fd, "setxattr", outcome(setxattr(file, "user.scrap-probe", "x", 1, 0)));
  report(fd, "inotify", tryInotify());
}

static void reportSockets(int fd) {
  report(fd, "bind-tcp", tryBind());
  report(fd, "listen-tcp", tryListen());
  report(fd, "abstract-socket", tryAbstractSocket());
  report(fd, "unix-stream", tryPathSocket(env("SANDBOX_PROBE_STREAM"), SOCK_STREAM));
  report(fd, "unix-datagram", tryPathSocket(env("SANDBOX_PROBE_DATAGRAM"), SOCK_DGRAM));
  report(fd, "packet-socket", trySocket(AF_PACKET, SOCK_RAW, 0));
  report(fd, "netlink-uevent", trySocket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT));
  report(fd, "vsock", trySocket(AF_VSOCK, SOCK_STREAM, 0));
  report(fd, "netlink-route", trySocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
}

static void reportKernel(int fd) {
  report(fd, "tiocsti", tryTiocsti(0));
  report(fd, "tiocsti-high-bits", tryTiocsti(sizeof(long) > 4 ? (1UL << 63) : 0));
  report(fd, "tioclinux", tryTioclinux());
  report(fd, "keyctl", tryKeySearch());
  report(fd, "add-key", tryAddKey());
  report(fd, "request-key", tryRequestKey());
  report(fd, "io-uring", tryIoUring());
  report(fd, "setns", outcome(setns(-1, 0)));
  report(fd, "userfaultfd", tryUserfaultfd());
  report(fd, "perf-event", tryPerfEvent());
}

static void reportProcesses(int fd) {
  report(fd, "priority-other", outcome(setpriority(PRIO_PROCESS, (id_t)target(), 5)));
  report(fd, "ioprio-other", outcome(syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, target(), 0)));
  report(fd, "limits-other", tryLimits(target()));
  report(fd, "affinity-other", tryOtherAffinity());
  report(fd, "scheduler-other", tryOtherScheduler());
  /* Last of those on the other process, which it may end. */
  report(fd, "signal", trySignal());
  report(fd, "limits-self", tryLimits(0));
  report(fd, "priority-self", tryOwnPriority());
  /* A new user namespace leaves the process no rights over the others: after those. */
  report(fd, "user-namespace", outcome(unshare(CLONE_NEWUSER)));
  report(fd, "thread", tryThread());
  int fork_error;
  int forked = tryFork(&fork_error) == 0;
  report(fd, "fork", fork_error);
  report(fd, "exec", tryExec(forked));
}

static void probe(void) {
  const char* fd_text = getenv("SANDBOX_PROBE_FD");
  if (fd_text == NULL) {
    return;
  }
  int fd = atoi(fd_text);
  int saved_errno = errno;
  reportStatus(fd);
  reportFiles(fd);
  reportSockets(fd);
  reportKernel(fd);
  reportProcesses(fd);
  close(fd);
  errno = saved_errno;
}

int connect(int fd, const struct sockaddr* address, socklen_t size) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (real == NULL) {
    real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  }
  if (!g_done) {
    g_done = 1;
    probe();
  }
  return real(fd, address, size);
}
