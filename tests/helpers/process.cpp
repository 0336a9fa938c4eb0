#include "helpers/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

// Every descriptor from `first` up, in a child forked from a process with threads, where
// nothing that allocates may run.
void closeFrom(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) {
    return;
  }
  rlimit limit{};
  const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                       ? static_cast<int>(limit.rlim_cur)
                       : 65536;
  for (int fd = first; fd < last; ++fd) {
    ::close(fd);
  }
}

// Forks a process that waits on the read end of a pipe this process alone holds: a byte means
// the group was stopped in order; the end of the pipe means this process died, and the watcher
// kills process group `group`. Returns its pid and sets `pipe_out` to the write end.
pid_t startWatcher(pid_t group, int& pipe_out) {
  int fds[2];
  makePipe(fds);
  const pid_t watcher = ::fork();
  if (watcher < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (watcher == 0) {
    // Keep nothing else open: a copy of a listening socket or of another watcher's pipe
    // would outlive the test.
    ::dup2(fds[0], 0);
    closeFrom(1);
    char byte;
    ssize_t count;
    while ((count = ::read(0, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (count == 0) {
      ::kill(-group, SIGKILL);
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  pipe_out = fds[1];
  return watcher;
}

}  // namespace

void dieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between the fork and the call.
  if (::getppid() != parent) {
    ::_exit(127);
  }
}

ProcessResult runProcess(const ProcessOptions& options) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  // The given entries come first, so that they win over this process's own.
  std::vector<std::string> env_strings = options.env;
  for (char** e = environ; *e != nullptr; ++e) {
    env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (std::string& s : args) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // This thread waits for it, so the thread outlives it.
    dieWithParent(parent);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (options.close_stdout_early) {
    ::close(out[0]);
    out[0] = -1;
  }
  // Feed the input from a loop that also drains the outputs, so no pipe fills up.
  std::size_t written = 0;
  int in_fd = in[1];
  // With a signal to send and nothing to write, standard input stays open so the program
  // waits at its prompt until the signal arrives.
  int held_stdin = -1;
  if (options.input.empty()) {
    if (!options.signal_on_output.empty()) {
      held_stdin = in_fd;
    } else {
      ::close(in_fd);
    }
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  ProcessResult result;
  bool signalled = false;
  int open_outputs = (out[0] >= 0 ? 1 : 0) + 1;
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_fd >= 0) {
      idx_in = n;
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    if (out[0] >= 0) {
      idx_out = n;
      fds[n++] = {out[0], POLLIN, 0};
    }
    if (err[0] >= 0) {
      idx_err = n;
      fds[n++] = {err[0], POLLIN, 0};
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), -1);
    if (ready <= 0) {
      continue;
    }
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_fd, options.input.data() + written, options.input.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
      }
      if (w < 0 && errno != EAGAIN) {
        written = options.input.size();
      }
      if (written >= options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    char buffer[65536];
    if (idx_out >= 0 && (fds[idx_out].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t r = ::read(out[0], buffer, sizeof buffer);
      if (r > 0) {
        result.out.append(buffer, static_cast<std::size_t>(r));
        if (!signalled && !options.signal_on_output.empty() &&
            result.out.find(options.signal_on_output) != std::string::npos) {
          ::kill(pid, options.signal_number);
          signalled = true;
          if (held_stdin >= 0) {
            ::close(held_stdin);
            held_stdin = -1;
          }
        }
      } else {
        ::close(out[0]);
        out[0] = -1;
        --open_outputs;
      }
    }
    if (idx_err >= 0 && (fds[idx_err].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t r = ::read(err[0], buffer, sizeof buffer);
      if (r > 0) {
        result.err.append(buffer, static_cast<std::size_t>(r));
      } else {
        ::close(err[0]);
        err[0] = -1;
        --open_outputs;
      }
    }
  }
  if (held_stdin >= 0) {
    ::close(held_stdin);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) {
    list.push_back(text.data());
  }
  list.push_back(nullptr);
  return list;
}

}  // namespace

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, std::vector<std::string> env,
                                     const std::vector<int>& inherited) {
  int pipe_fds[2];
  makePipe(pipe_fds);
  // The added entries come first, so they win where a name is in both.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    for (int fd : inherited) {
      ::fcntl(fd, F_SETFD, 0);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Set on both sides, so the group exists before either goes on.
  ::setpgid(pid_, pid_);
  ::close(pipe_fds[1]);
  output_ = pipe_fds[0];
  try {
    watcher_ = startWatcher(pid_, watcher_pipe_);
  } catch (...) {
    stop(SIGKILL);
    ::close(output_);
    throw;
  }
}

BackgroundProcess::~BackgroundProcess() {
  stop(SIGKILL);
  ::close(output_);
}

bool BackgroundProcess::readUntil(const std::function<bool(const std::string&)>& done) {
  char buffer[4096];
  while (!done(printed_)) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0) {
      return false;
    }
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count <= 0) {
      return done(printed_);
    }
    printed_.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

std::string BackgroundProcess::firstLine() {
  const auto has_line = [](const std::string& text) {
    return text.find('\n') != std::string::npos;
  };
  if (!readUntil(has_line)) {
    return {};
  }
  return printed_.substr(0, printed_.find('\n'));
}

std::string BackgroundProcess::stop(int signal) {
  if (pid_ > 0) {
    ::kill(pid_, signal);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Whatever it started and left behind goes too.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    if (watcher_ > 0) {
      (void)!::write(watcher_pipe_, "x", 1);
      ::close(watcher_pipe_);
      while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
      }
      watcher_ = -1;
    }
    // What it printed on the way out counts too; a child it left behind may hold the pipe
    // open, so only what is there now is read.
    char buffer[4096];
    for (pollfd ready{output_, POLLIN, 0}; ::poll(&ready, 1, 0) == 1;) {
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      printed_.append(buffer, static_cast<std::size_t>(count));
    }
  }
  return printed_;
}

ProcessResult runTool(const std::string& input) {
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.input = input;
  return runProcess(options);
}

ProcessResult runToolAfter(const std::string& setup, const std::string& input) {
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", setup + " && exec \"$0\"", SCRAP_BINARY};
  options.input = input;
  return runProcess(options);
}

}  // namespace testing_support
