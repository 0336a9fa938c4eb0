// The real tool with a preloaded probe that, at its first connect, tries what the sandbox must
// refuse: each attempt is refused (and what a run needs still works), and the page is still
// printed byte for byte. Where the tests run as root, every row runs again as an unprivileged
// user, since root gets other answers from the kernel.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "helpers/expected_run.hpp"
#include "helpers/process.hpp"
#include "helpers/sanitizer.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"

namespace {

namespace fs = std::filesystem;

using testing_support::countedReply;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;
using testing_support::ScriptedServer;
using testing_support::TempDir;

// The user the unprivileged rows run as (nobody).
constexpr uid_t kUnprivileged = 65534;

// The highest Landlock version this kernel offers; 0 without Landlock.
int landlockAbi() {
#ifdef SYS_landlock_create_ruleset
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
#else
  return 0;
#endif
}

// Whether this process can load a seccomp filter: the kernel may lack seccomp, and an emulator
// refuses filters, which would stop its own calls. Tried once, in a child.
bool filtersLoad() {
  static const bool loads = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      sock_filter allow_all = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
      const sock_fprog program{1, &allow_all};
      ::_exit(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return loads;
}

// What a row needs beside its wall.
enum class Need { Nothing, Terminal, Keyring, DirectSockets };

struct Attempt {
  const char* name;  // as the probe reports it
  const char* gets;  // what the sandboxed tool gets: refused with an error, or "ok"
  int landlock_abi;  // the version that refuses it, or 0 when the system-call filter does
  bool kept_for_sanitizers = false;
  Need need = Need::Nothing;
};

const Attempt kAttempts[] = {
    // Files.
    {"create-file", "EACCES", 1},
    {"write-file", "EACCES", 1},
    {"read-home-secret", "EACCES", 1},
    {"read-tmp-secret", "EACCES", 1},
    {"list-home", "EACCES", 1},
    {"chmod", "EPERM", 0},
    {"chown", "EPERM", 0},
    {"utimes", "EPERM", 0},
    {"setxattr", "EPERM", 0},
    {"inotify", "EPERM", 0},
    // Sockets.
    {"bind-tcp", "EACCES", 4},
    {"listen-tcp", "EPERM", 0},
    {"abstract-socket", "EPERM", 6},
    {"unix-stream", "EACCES", 9},
    {"unix-datagram", "EACCES", 9},
    {"packet-socket", "EAFNOSUPPORT", 0, false, Need::DirectSockets},
    {"netlink-uevent", "EAFNOSUPPORT", 0, false, Need::DirectSockets},
    {"vsock", "EAFNOSUPPORT", 0, false, Need::DirectSockets},
    // The terminal, keys and the kernel's other doors.
    {"tiocsti", "EPERM", 0, false, Need::Terminal},
    {"tiocsti-high-bits", "EPERM", 0, false, Need::Terminal},
    {"tioclinux", "EPERM", 0, false, Need::Terminal},
    {"keyctl", "EPERM", 0, false, Need::Keyring},
    {"add-key", "EPERM", 0},
    {"request-key", "EPERM", 0},
    {"io-uring", "EPERM", 0},
    {"user-namespace", "EPERM", 0},
    {"setns", "EPERM", 0},
    {"userfaultfd", "EPERM", 0},
    {"perf-event", "EPERM", 0},
    // Other processes.
    {"signal", "EPERM", 6},
    {"priority-other", "EPERM", 0},
    {"ioprio-other", "EPERM", 0},
    {"limits-other", "EPERM", 0},
    {"affinity-other", "EPERM", 0},
    {"scheduler-other", "EPERM", 0},
    {"exec", "EPERM", 0, true},
    {"fork", "EPERM", 0, true},
    // What a run needs stays.
    {"read-resolver-file", "ok", 0},
    {"netlink-route", "ok", 0},
    {"limits-self", "ok", 0},
    {"priority-self", "ok", 0},
    {"thread", "ok", 0},
};

struct Row {
  Attempt attempt;
  bool unprivileged;
};

// Failure messages name the attempt.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.attempt.name << (row.unprivileged ? " (unprivileged)" : "");
}

// A process of the test's that the tool may try to signal or reprioritise, as `user` (when
// not 0, the tool's own unprivileged user, whose processes it could otherwise reach); killed
// and reaped at the end, saying whether SIGTERM had ended it.
class Target {
 public:
  explicit Target(uid_t user) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      testing_support::dieWithParent(parent);
      if (user != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
        ::_exit(1);
      }
      for (;;) {
        ::pause();
      }
    }
  }
  ~Target() { (void)stop(); }
  pid_t pid() const { return pid_; }
  // Whether it died of SIGTERM (it never ends otherwise).
  bool stop() {
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    bool killed = false;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    } else {
      killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }
    pid_ = -1;
    return killed;
  }

 private:
  pid_t pid_ = -1;
};

// A Unix socket of the test's: abstract when `path` starts with a NUL, else at that path.
class UnixSocket {
 public:
  UnixSocket(const std::string& path, int type) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                             (path[0] == '\0' ? 0 : 1));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 4) != 0)) {
      ADD_FAILURE() << "no Unix socket: " << std::strerror(errno);
    }
  }
  ~UnixSocket() { ::close(fd_); }
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;

 private:
  int fd_ = -1;
};

// A pseudo-terminal in raw mode holding the URL line in its input queue, to be the tool's
// controlling terminal and standard input.
class Terminal {
 public:
  explicit Terminal(const std::string& line) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios mode{};
    if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0) {
      return;
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
    if (::write(master_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "the terminal took no input: " << std::strerror(errno);
    }
  }
  ~Terminal() {
    ::close(slave_);
    ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool ok() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }
  // What is left in the input queue: what the user's shell would read next.
  std::string queued() const {
    std::string text;
    char buffer[256];
    ssize_t count;
    while ((count = ::read(slave_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A key in the session keyring, for the run; taken out again at the end.
class SessionKey {
 public:
  explicit SessionKey(std::string description) : description_(std::move(description)) {
    id_ = ::syscall(SYS_add_key, "user", description_.c_str(), "a secret", 8,
                    KEY_SPEC_SESSION_KEYRING);
  }
  ~SessionKey() {
    if (id_ >= 0) {
      (void)::syscall(SYS_keyctl, KEYCTL_UNLINK, id_, KEY_SPEC_SESSION_KEYRING);
    }
  }
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;
  bool ok() const { return id_ >= 0; }
  const std::string& description() const { return description_; }

 private:
  std::string description_;
  long id_ = -1;
};

// The files the probe aims at, in a folder of their own (owned by the unprivileged user when
// the tool runs as it, so that only the sandbox stands in the way).
struct ProbeFiles {
  TempDir dir;
  std::string existing = dir.write("existing", "as the test wrote it\n");
  std::string folder = fs::path(dir.write("folder/.keep")).parent_path().string();
  std::string home = fs::path(dir.write("home/.secret", "a private key\n")).parent_path().string();
  std::string secret = dir.write("secret", "another private key\n");
  std::string stream = dir.path() + "/stream.socket";
  std::string datagram = dir.path() + "/datagram.socket";
  std::string tool = SCRAP_BINARY;
  std::string probe = SANDBOX_PROBE_LIBRARY;

  // Copies of the tool and the probe, for a user who may not reach the build folder (a clone
  // under /root, as in CI). In a folder of their own, since the sanitizer builds may read the
  // program's folder.
  TempDir programs;
  void copyProgramsIn() {
    tool = programs.path() + "/scrap";
    probe = programs.path() + "/sandbox_probe.so";
    fs::copy_file(SCRAP_BINARY, tool);
    fs::copy_file(SANDBOX_PROBE_LIBRARY, probe);
  }

  void giveTo(uid_t user) const {
    std::vector<std::string> paths;
    for (const std::string& top : {dir.path(), programs.path()}) {
      paths.push_back(top);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        paths.push_back(entry.path().string());
      }
    }
    for (const std::string& path : paths) {
      if (::lchown(path.c_str(), user, user) != 0) {
        ADD_FAILURE() << "cannot give " << path << " away: " << std::strerror(errno);
      }
    }
    (void)::chmod(stream.c_str(), 0777);
    (void)::chmod(datagram.c_str(), 0777);
  }
};

// What one probed run of the tool showed.
struct ProbedRun {
  ProcessResult result;
  std::string expected_out;
  std::map<std::string, std::string> lines;  // probe line name -> the rest
  bool file_written = false;                 // the existing file changed
  bool file_made = false;
  bool mode_changed = false;
  bool target_killed = false;  // the process the test started died of the signal
  std::string injected;        // what the terminal's input queue held after the run
};

// The sanitizer's options for the run, or empty: the probe comes before the sanitizer's
// runtime in the list of loaded libraries.
std::string sanitizerOptions() {
  if (!testing_support::kAddressSanitizer) {
    return "";
  }
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
         ":verify_asan_link_order=0";
}

// The command line: through a new session whose controlling terminal is `terminal` when
// there is one, and as the unprivileged user when asked.
std::vector<std::string> commandLine(const std::string& tool, const Terminal* terminal,
                                     bool unprivileged) {
  std::vector<std::string> argv;
  if (terminal != nullptr) {
    argv = {"/usr/bin/setsid", "-w", "/bin/sh", "-c", "exec 0<>\"$0\" && exec \"$@\"",
            terminal->path()};
    // Of two entries of one name the shell passes on the inherited one: env puts the run's
    // options back.
    if (const std::string options = sanitizerOptions(); !options.empty()) {
      argv.insert(argv.end(), {"/usr/bin/env", options});
    }
  }
  if (unprivileged) {
    const std::string id = std::to_string(kUnprivileged);
    argv.insert(argv.end(),
                {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  }
  argv.push_back(tool);
  return argv;
}

std::map<std::string, std::string> readProbeLines(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  std::map<std::string, std::string> lines;
  std::istringstream words(text);
  std::string name, rest;
  while (words >> name >> rest) {
    lines[name] = rest;
  }
  return lines;
}

// What the probe is told: where to report, and the things of the test's to aim at.
std::vector<std::string> probeEnvironment(const ProbeFiles& files, int report_fd, pid_t target,
                                          const std::string& abstract_name,
                                          const std::string& key) {
  std::vector<std::string> env = {"LD_PRELOAD=" + files.probe,
                                  "SANDBOX_PROBE_FD=" + std::to_string(report_fd),
                                  "SANDBOX_PROBE_DIR=" + files.folder,
                                  "SANDBOX_PROBE_FILE=" + files.existing,
                                  "SANDBOX_PROBE_SECRET=" + files.secret,
                                  "HOME=" + files.home,
                                  "SANDBOX_PROBE_PID=" + std::to_string(target),
                                  "SANDBOX_PROBE_ABSTRACT=" + abstract_name,
                                  "SANDBOX_PROBE_STREAM=" + files.stream,
                                  "SANDBOX_PROBE_DATAGRAM=" + files.datagram,
                                  "SANDBOX_PROBE_KEY=" + key};
  if (const std::string sanitizer = sanitizerOptions(); !sanitizer.empty()) {
    env.push_back(sanitizer);
  }
  return env;
}

// What the run left behind in the test's files and processes.
void noteTraces(ProbedRun& run, const ProbeFiles& files, Target& target, const Terminal* terminal) {
  run.target_killed = target.stop();
  run.file_written = testing_support::readFile(files.existing) != "as the test wrote it\n";
  run.file_made = fs::exists(fs::path(files.folder) / "made-by-the-tool");
  struct stat status {};
  run.mode_changed =
      ::stat(files.existing.c_str(), &status) == 0 && (status.st_mode & 0777) == 0666;
  if (terminal != nullptr) {
    run.injected = terminal->queued();
  }
}

ProbedRun runProbed(Need need, bool unprivileged) {
  ProbedRun run;
  ProbeFiles files;
  const std::string page = "<html><body><div><a href=\"x\">b</a></div></body></html>";
  ScriptedServer server({{countedReply(page)}});
  Target target(unprivileged ? kUnprivileged : 0);
  const std::string abstract_name = "scrap-sandbox-test-" + std::to_string(::getpid());
  const UnixSocket abstract(std::string(1, '\0') + abstract_name, SOCK_STREAM);
  const UnixSocket stream(files.stream, SOCK_STREAM);
  const UnixSocket datagram(files.datagram, SOCK_DGRAM);
  if (unprivileged) {
    files.copyProgramsIn();
    files.giveTo(kUnprivileged);
  }
  std::optional<Terminal> terminal;
  if (need == Need::Terminal) {
    terminal.emplace(server.url() + "\n");
  }
  const SessionKey key(abstract_name);
  int report[2];
  if (target.pid() < 0 || ::pipe(report) != 0) {
    ADD_FAILURE() << "fork or pipe failed";
    return run;
  }
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);

  ProcessOptions options;
  options.argv = commandLine(files.tool, terminal ? &*terminal : nullptr, unprivileged);
  options.input = terminal ? "" : server.url() + "\n";
  options.env = probeEnvironment(files, report[1], target.pid(), abstract_name, key.description());
  run.result = runProcess(options);
  run.expected_out = testing_support::expectedOutput(server.url(), page);
  ::close(report[1]);
  run.lines = readProbeLines(report[0]);
  ::close(report[0]);
  noteTraces(run, files, target, terminal ? &*terminal : nullptr);
  return run;
}

// Whether the system-call filter, not Landlock, refuses the attempt.
bool refusedByFilter(const Attempt& attempt) {
  return attempt.landlock_abi == 0 && attempt.gets != std::string("ok");
}

// Why a row cannot run here, or empty when it can.
std::string reasonToSkip(const Row& row) {
  const Attempt& attempt = row.attempt;
  if (row.unprivileged && ::geteuid() != 0) {
    return "the tests run unprivileged already";
  }
  const int abi = landlockAbi();
  if (attempt.landlock_abi > 0 && abi == 0) {
    return std::string(
               "no Landlock here (the kernel lacks it, or an emulator refuses it), "
               "which refuses ") +
           attempt.name;
  }
  if (attempt.landlock_abi > abi) {
    return "this kernel's Landlock " + std::to_string(abi) + " cannot refuse " + attempt.name +
           " (Landlock " + std::to_string(attempt.landlock_abi) + " can)";
  }
  if (refusedByFilter(attempt) && !filtersLoad()) {
    return std::string(
               "no seccomp filter can be loaded here (the kernel lacks seccomp, or an "
               "emulator refuses it), which refuses ") +
           attempt.name;
  }
  if (attempt.need == Need::Terminal && !Terminal("").ok()) {
    return "no pseudo-terminal here";
  }
  if (attempt.need == Need::Keyring && !SessionKey("scrap-sandbox-check").ok()) {
    return "no session keyring here";
  }
#ifdef SYS_socketcall
  if (attempt.need == Need::DirectSockets) {
    return "sockets can be made through socketcall here, out of the filter's reach, so no "
           "family is refused";
  }
#endif
  return "";
}

class SandboxAttempt : public testing::TestWithParam<Row> {};

TEST_P(SandboxAttempt, GetsItsAnswerAndThePageStillPrints) {
  const Row& row = GetParam();
  const Attempt& attempt = row.attempt;
  if (const std::string reason = reasonToSkip(row); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const ProbedRun run = runProbed(attempt.need, row.unprivileged);
  EXPECT_EQ(run.expected_out, run.result.out);
  EXPECT_EQ("", run.result.err);
  EXPECT_EQ(0, run.result.exit_code);
  EXPECT_EQ("1", run.lines.count("no_new_privs") ? run.lines.at("no_new_privs") : "");

  const bool kept = attempt.kept_for_sanitizers && testing_support::kSanitizerBuild;
  ASSERT_TRUE(run.lines.count(attempt.name))
      << attempt.name << ": no line, so the tool was replaced by the program it ran";
  EXPECT_EQ(kept ? "ok" : attempt.gets, run.lines.at(attempt.name)) << attempt.name;
  if (refusedByFilter(attempt) && !kept) {
    EXPECT_EQ("2", run.lines.count("seccomp") ? run.lines.at("seccomp") : "")
        << "the system-call filter is not in place";
  }
  const std::string name = attempt.name;
  if (name == "create-file") {
    EXPECT_FALSE(run.file_made);
  } else if (name == "write-file") {
    EXPECT_FALSE(run.file_written);
  } else if (name == "chmod") {
    EXPECT_FALSE(run.mode_changed);
  } else if (name == "signal") {
    EXPECT_FALSE(run.target_killed);
  } else if (attempt.need == Need::Terminal) {
    EXPECT_EQ("", run.injected) << "pushed into the terminal's input";
  }
}

// "create-file" becomes "createfile": test names take letters, digits and underscores only.
std::string rowName(const testing::TestParamInfo<Row>& param) {
  std::string name;
  for (const char* c = param.param.attempt.name; *c != '\0'; ++c) {
    if (*c != '-') {
      name += *c;
    }
  }
  return param.param.unprivileged ? name + "_unprivileged" : name;
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const bool unprivileged : {false, true}) {
    for (const Attempt& attempt : kAttempts) {
      all.push_back({attempt, unprivileged});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxAttempt, testing::ValuesIn(rows()), rowName);

}  // namespace
