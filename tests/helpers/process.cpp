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

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) {
    list.push_back(text.data());
  }
  list.push_back(nullptr);
  return list;
}

// The `extra` NAME=value entries, then this process's environment: the first entry of a name
// is the one a program reads, so the given ones win.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  return env;
}

// Forks and runs `argv` with `env`, its standard input, output and error on the three
// descriptors given; returns its pid.
pid_t startChild(std::vector<std::string> argv, std::vector<std::string> env, int in, int out,
                 int err) {
  // Built before the fork: the child of a process with threads may not allocate.
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // The calling thread waits for it, so the thread outlives it.
    dieWithParent(parent);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The parent's ends of a child's three pipes: feeds the input from the loop that also drains
// the outputs, so no pipe fills up, and sends the signal once its text is printed.
class Exchange {
 public:
  // Takes the descriptors over; `out` is -1 when standard output was closed early.
  Exchange(const ProcessOptions& options, pid_t pid, int in, int out, int err)
      : options_(options), pid_(pid), in_(in), out_(out), err_(err) {
    if (!options_.input.empty()) {
      ::fcntl(in_, F_SETFL, O_NONBLOCK);
      return;
    }
    // With a signal to send and nothing to write, standard input stays open so the program
    // waits at its prompt until the signal arrives.
    if (!options_.signal_on_output.empty()) {
      held_stdin_ = in_;
    } else {
      ::close(in_);
    }
    in_ = -1;
  }
  ~Exchange() {
    if (held_stdin_ >= 0) {
      ::close(held_stdin_);
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Runs until the input is written and both outputs have ended.
  void run(ProcessResult& result) {
    while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
      pollfd fds[3];
      nfds_t count = 0;
      pollfd* in = watch(fds, count, in_, POLLOUT);
      pollfd* out = watch(fds, count, out_, POLLIN);
      pollfd* err = watch(fds, count, err_, POLLIN);
      if (::poll(fds, count, -1) <= 0) {
        continue;
      }
      if (in != nullptr && (in->revents & (POLLOUT | POLLERR | POLLHUP))) {
        writeInput();
      }
      if (out != nullptr && (out->revents & (POLLIN | POLLHUP | POLLERR)) &&
          readInto(out_, result.out)) {
        signalOnOutput(result.out);
      }
      if (err != nullptr && (err->revents & (POLLIN | POLLHUP | POLLERR))) {
        readInto(err_, result.err);
      }
    }
  }

 private:
  // The next entry of `fds` for `fd`, or null when `fd` is closed.
  static pollfd* watch(pollfd* fds, nfds_t& count, int fd, short events) {
    if (fd < 0) {
      return nullptr;
    }
    fds[count] = {fd, events, 0};
    return &fds[count++];
  }

  void writeInput() {
    const std::string& input = options_.input;
    const ssize_t w = ::write(in_, input.data() + written_, input.size() - written_);
    if (w > 0) {
      written_ += static_cast<std::size_t>(w);
    }
    if (w < 0 && errno != EAGAIN) {
      written_ = input.size();
    }
    if (written_ >= input.size()) {
      ::close(in_);
      in_ = -1;
    }
  }

  // Appends what `fd` holds to `text`; at its end closes it, sets it to -1 and returns false.
  static bool readInto(int& fd, std::string& text) {
    char buffer[65536];
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r > 0) {
      text.append(buffer, static_cast<std::size_t>(r));
      return true;
    }
    ::close(fd);
    fd = -1;
    return false;
  }

  void signalOnOutput(const std::string& out) {
    if (signalled_ || options_.signal_on_output.empty() ||
        out.find(options_.signal_on_output) == std::string::npos) {
      return;
    }
    ::kill(pid_, options_.signal_number);
    signalled_ = true;
    if (held_stdin_ >= 0) {
      ::close(held_stdin_);
      held_stdin_ = -1;
    }
  }

  const ProcessOptions& options_;
  pid_t pid_;
  int in_;
  int out_;
  int err_;
  int held_stdin_ = -1;  // standard input kept open until the signal is sent
  std::size_t written_ = 0;
  bool signalled_ = false;
};

// Reaps `pid` and records how it ended.
void waitFor(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& options) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  const pid_t pid = startChild(options.argv, environmentWith(options.env), in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (options.close_stdout_early) {
    ::close(out[0]);
    out[0] = -1;
  }
  ProcessResult result;
  {
    Exchange exchange(options, pid, in[1], out[0], err[0]);
    exchange.run(result);
  }
  waitFor(pid, result);
  return result;
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, std::vector<std::string> env,
                                     const std::vector<int>& inherited) {
  int pipe_fds[2];
  makePipe(pipe_fds);
  env = environmentWith(env);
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
