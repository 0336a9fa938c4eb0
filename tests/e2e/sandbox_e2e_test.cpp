// The real tool with a preloaded probe that, at its first connect, tries what the sandbox must
// refuse: each attempt is refused (and a thread is still made), and the page is still printed
// byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "helpers/expected_run.hpp"
#include "helpers/process.hpp"
#include "helpers/sanitizer.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::countedReply;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;
using testing_support::ScriptedServer;
using testing_support::TempDir;

// The highest Landlock version this kernel offers; 0 without Landlock.
int landlockAbi() {
#ifdef SYS_landlock_create_ruleset
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
#else
  return 0;
#endif
}

struct Attempt {
  const char* name;  // as the probe reports it
  const char* gets;  // what the sandboxed tool gets: refused with an error, or "ok"
  int landlock_abi;  // the version that refuses it, or 0 when the system-call filter does
  bool kept_for_sanitizers;
};

const Attempt kAttempts[] = {
    {"create-file", "EACCES", 1, false}, {"write-file", "EACCES", 1, false},
    {"exec", "EPERM", 0, true},          {"fork", "EPERM", 0, true},
    {"bind-tcp", "EACCES", 4, false},    {"listen-tcp", "EPERM", 0, false},
    {"signal", "EPERM", 6, false},       {"abstract-socket", "EPERM", 6, false},
    {"thread", "ok", 0, false},
};

// Failure messages name the attempt.
void PrintTo(const Attempt& attempt, std::ostream* out) {
  *out << attempt.name;
}

// What one probed run of the tool showed.
struct ProbedRun {
  ProcessResult result;
  std::string expected_out;
  std::map<std::string, std::string> lines;  // probe line name -> the rest
  bool file_written = false;                 // the existing file changed
  bool file_made = false;
  bool target_killed = false;  // the process the test started died of the signal
};

ProbedRun runProbed() {
  ProbedRun run;
  TempDir dir;
  const std::string existing = dir.write("existing", "as the test wrote it\n");
  const std::string folder = dir.write("folder/.keep");
  const std::string page = "<html><body><div><a href=\"x\">b</a></div></body></html>";
  ScriptedServer server({{countedReply(page)}});

  const pid_t parent = ::getpid();
  const pid_t target = ::fork();
  if (target == 0) {
    testing_support::dieWithParent(parent);
    for (;;) {
      ::pause();
    }
  }
  int report[2];
  if (target < 0 || ::pipe(report) != 0) {
    ADD_FAILURE() << "fork or pipe failed";
    return run;
  }
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  // An abstract Unix socket outside the tool, listening in this process.
  const std::string abstract_name = "scrap-sandbox-test-" + std::to_string(::getpid());
  const int abstract = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  abstract_name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  if (::bind(abstract, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size())) !=
          0 ||
      ::listen(abstract, 1) != 0) {
    ADD_FAILURE() << "no abstract socket: " << std::strerror(errno);
  }

  if (testing_support::kAddressSanitizer) {
    // The probe comes before the sanitizer's runtime in the list of loaded libraries.
    const char* options = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             (std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0").c_str(),
             1);
  }
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.input = server.url() + "\n";
  options.env = {std::string("LD_PRELOAD=") + SANDBOX_PROBE_LIBRARY,
                 "SANDBOX_PROBE_FD=" + std::to_string(report[1]),
                 "SANDBOX_PROBE_DIR=" + std::filesystem::path(folder).parent_path().string(),
                 "SANDBOX_PROBE_FILE=" + existing,
                 "SANDBOX_PROBE_PID=" + std::to_string(target),
                 "SANDBOX_PROBE_ABSTRACT=" + abstract_name};
  run.result = runProcess(options);
  run.expected_out = testing_support::expectedOutput(server.url(), page);
  ::close(report[1]);
  ::close(abstract);

  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(report[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(report[0]);
  std::istringstream lines(text);
  std::string name, rest;
  while (lines >> name >> rest) {
    run.lines[name] = rest;
  }

  int status = 0;
  if (::waitpid(target, &status, WNOHANG) == 0) {
    ::kill(target, SIGKILL);
    ::waitpid(target, &status, 0);
  } else {
    run.target_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }
  run.file_written = testing_support::readFile(existing) != "as the test wrote it\n";
  run.file_made =
      std::filesystem::exists(std::filesystem::path(folder).parent_path() / "made-by-the-tool");
  return run;
}

class SandboxAttempt : public testing::TestWithParam<Attempt> {};

TEST_P(SandboxAttempt, GetsItsAnswerAndThePageStillPrints) {
  const Attempt& attempt = GetParam();
  const int abi = landlockAbi();
  if (abi == 0) {
    GTEST_SKIP() << "no Landlock here (the kernel lacks it, or an emulator refuses it), so the "
                    "tool runs without its sandbox";
  }
  const bool by_filter = attempt.landlock_abi == 0 && attempt.gets != std::string("ok");
  if (by_filter && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0) {
    GTEST_SKIP() << "this kernel has no seccomp, which refuses " << attempt.name;
  }
  if (attempt.landlock_abi > abi) {
    GTEST_SKIP() << "this kernel's Landlock " << abi << " cannot refuse " << attempt.name
                 << " (Landlock " << attempt.landlock_abi << " can)";
  }
  const ProbedRun run = runProbed();
  EXPECT_EQ(run.expected_out, run.result.out);
  EXPECT_EQ("", run.result.err);
  EXPECT_EQ(0, run.result.exit_code);
  EXPECT_EQ("1", run.lines.count("no_new_privs") ? run.lines.at("no_new_privs") : "");

  const bool kept = attempt.kept_for_sanitizers && testing_support::kAddressSanitizer;
  ASSERT_TRUE(run.lines.count(attempt.name))
      << attempt.name << ": no line, so the tool was replaced by the program it ran";
  EXPECT_EQ(kept ? "ok" : attempt.gets, run.lines.at(attempt.name)) << attempt.name;
  if (by_filter && !kept) {
    EXPECT_EQ("2", run.lines.count("seccomp") ? run.lines.at("seccomp") : "")
        << "the system-call filter is not in place";
  }
  const std::string name = attempt.name;
  if (name == "create-file") {
    EXPECT_FALSE(run.file_made);
  } else if (name == "write-file") {
    EXPECT_FALSE(run.file_written);
  } else if (name == "signal") {
    EXPECT_FALSE(run.target_killed);
  }
}

// "create-file" becomes "createfile": test names take letters and digits only.
std::string attemptName(const testing::TestParamInfo<Attempt>& param) {
  std::string name;
  for (const char* c = param.param.name; *c != '\0'; ++c) {
    if (*c != '-') {
      name += *c;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxAttempt, testing::ValuesIn(kAttempts), attemptName);

}  // namespace
