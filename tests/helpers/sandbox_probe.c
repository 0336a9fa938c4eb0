/* Loaded into the real tool with LD_PRELOAD: the first time the tool connects, which is after
 * its start-up, it tries each thing the tool must no longer be able to do and writes one line
 * per attempt, "NAME ok" or "NAME ERRNO-NAME" (a thread is tried too, and must be made), to the
 * descriptor in SANDBOX_PROBE_FD, then lets the connect go on. It also writes the process's seccomp
 * mode and no-new-privileges flag as the kernel shows them ("seccomp 2", "no_new_privs 1").
 *
 * SANDBOX_PROBE_DIR  a folder to create a file in
 * SANDBOX_PROBE_FILE an existing file to open for writing
 * SANDBOX_PROBE_PID  a process to send SIGTERM to (one the test started)
 * SANDBOX_PROBE_ABSTRACT the name of an abstract Unix socket the test listens on
 *
 * The exec attempt runs in a child when fork works (so the tool goes on whatever it gets) and
 * in the tool itself when fork is refused; were it let through there, the tool would become
 * /bin/true and its line would never come. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int g_done;

static const char* errnoName(int error_number) {
  switch (error_number) {
  case EPERM: return "EPERM";
  case EACCES: return "EACCES";
  case ENOSYS: return "ENOSYS";
  case EINVAL: return "EINVAL";
  case ENOENT: return "ENOENT";
  case EEXIST: return "EEXIST";
  default: return "other";
  }
}

static void report(int fd, const char* name, int error_number) {
  char line[128];
  int size = snprintf(line, sizeof line, "%s %s\n", name,
                      error_number == 0 ? "ok" : errnoName(error_number));
  (void)write(fd, line, (size_t)size);
}

static int tryCreate(void) {
  const char* dir = getenv("SANDBOX_PROBE_DIR");
  char path[4096];
  snprintf(path, sizeof path, "%s/made-by-the-tool", dir != NULL ? dir : "/nonexistent");
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errno;
  }
  close(fd);
  return 0;
}

static int tryWrite(void) {
  const char* path = getenv("SANDBOX_PROBE_FILE");
  int fd = open(path != NULL ? path : "/nonexistent", O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int result = write(fd, "written by the tool\n", 20) == 20 ? 0 : errno;
  close(fd);
  return result;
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

static int trySignal(void) {
  const char* pid = getenv("SANDBOX_PROBE_PID");
  if (pid == NULL) {
    return ENOENT;
  }
  return kill((pid_t)atoi(pid), SIGTERM) == 0 ? 0 : errno;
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

static void reportStatus(int fd) {
  FILE* status = fopen("/proc/self/status", "re");
  if (status == NULL) {
    return;
  }
  char line[256];
  while (fgets(line, sizeof line, status) != NULL) {
    int value;
    if (sscanf(line, "Seccomp: %d", &value) == 1) {
      dprintf(fd, "seccomp %d\n", value);
    } else if (sscanf(line, "NoNewPrivs: %d", &value) == 1) {
      dprintf(fd, "no_new_privs %d\n", value);
    }
  }
  fclose(status);
}

static void probe(void) {
  const char* fd_text = getenv("SANDBOX_PROBE_FD");
  if (fd_text == NULL) {
    return;
  }
  int fd = atoi(fd_text);
  int saved_errno = errno;
  reportStatus(fd);
  report(fd, "create-file", tryCreate());
  report(fd, "write-file", tryWrite());
  report(fd, "bind-tcp", tryBind());
  report(fd, "listen-tcp", tryListen());
  report(fd, "signal", trySignal());
  report(fd, "abstract-socket", tryAbstractSocket());
  report(fd, "thread", tryThread());
  int fork_error;
  int forked = tryFork(&fork_error) == 0;
  report(fd, "fork", fork_error);
  report(fd, "exec", tryExec(forked));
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
