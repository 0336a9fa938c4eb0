// The real binary at the edges of its process: memory running out under an address-space
// limit, Ctrl-C while a server holds back its answer, and standard streams that are closed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/sanitizer.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::countedReply;
using testing_support::lastLine;
using testing_support::linkPage;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;
using testing_support::runToolAfter;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;

using testing_support::kAddressSanitizer;

TEST(Limits, RunningOutOfMemoryStopsWithItsLine) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer maps far more than any address-space limit allows";
  }
  // 96 MiB of address space: a 100 MB body cannot be held, and neither can the tree of 24 MB
  // of empty paragraphs (one node per three bytes).
  struct {
    const char* label;
    std::string page;
  } cases[] = {
      {"body", std::string(100'000'000, 'x')},
      {"tree",
       [] {
         std::string page;
         for (int i = 0; i < 8'000'000; ++i) {
           page += "<p>";
         }
         return page;
       }()},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{countedReply(c.page), 0, ScriptedReply::Then::Close}});
    const auto result = runToolAfter("ulimit -v 98304", server.url("/") + "\n");
    EXPECT_EQ(1, result.exit_code) << c.label << "\n" << result.err.substr(0, 2000);
    EXPECT_EQ(0, result.term_signal) << c.label;
    EXPECT_EQ("out of memory\n", result.err) << c.label;
    EXPECT_EQ("URL:\ngiven url is: " + server.url("/") + "\n", result.out) << c.label;
  }
}

// A loopback listener for one connection of the tool, answered (or not) by the test itself.
class OneShotServer {
 public:
  OneShotServer() = default;
  ~OneShotServer() {
    if (connection_ >= 0) {
      ::close(connection_);
    }
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/slow";
  }

  // Accepts the connection and reads up to the end of the request; false when none comes
  // within ten seconds (a broken tool, not a slow one).
  bool awaitRequest() {
    connection_ = listener_.accept(10'000);
    std::string request;
    char buffer[1024];
    while (connection_ >= 0 && request.find("\r\n\r\n") == std::string::npos) {
      pollfd data{connection_, POLLIN, 0};
      if (::poll(&data, 1, 10'000) != 1) {
        return false;
      }
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return false;
      }
      request.append(buffer, static_cast<std::size_t>(n));
    }
    return connection_ >= 0;
  }

  void reply(const std::string& bytes) const {
    (void)!::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Whatever else arrives on the connection until the tool closes it.
  std::string readToClose() const {
    std::string rest;
    char buffer[4096];
    pollfd data{connection_, POLLIN, 0};
    while (::poll(&data, 1, 10'000) == 1) {
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    return rest;
  }

 private:
  testing_support::Listener listener_;
  int connection_ = -1;
};

// The tool as a child with piped standard streams, killed and reaped by the destructor if the
// test ends early.
class Child {
 public:
  // `stdout_closed`: the tool starts with standard output closed instead of piped.
  explicit Child(const std::string& input, bool stdout_closed = false) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      testing_support::dieWithParent(parent);
      ::dup2(in[0], 0);
      if (stdout_closed) {
        ::close(1);
      } else {
        ::dup2(out[1], 1);
      }
      ::dup2(err[1], 2);
      ::execl(SCRAP_BINARY, SCRAP_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int number) const { ::kill(pid_, number); }

  // Reads both outputs to their end (they are small) and reaps the child.
  ProcessResult finish() {
    ProcessResult result;
    result.out = drain(out_);
    result.err = drain(err_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.term_signal = WTERMSIG(status);
    }
    return result;
  }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(Limits, CtrlCWhileTheServerHoldsTheAnswer) {
  OneShotServer server;
  Child tool(server.url() + "\n");
  ASSERT_TRUE(server.awaitRequest()) << "the tool never sent its request";
  // The request is out and nothing will come back: the tool is inside the fetch (still
  // finishing the write, or already waiting for the answer).
  tool.signal(SIGINT);
  const ProcessResult result = tool.finish();
  EXPECT_EQ(SIGINT, result.term_signal);
  EXPECT_EQ("URL:\ngiven url is: " + server.url() + "\n", result.out);
  EXPECT_TRUE(result.err.starts_with("Traceback (most recent call last)\nsrc/main/main.cpp("))
      << result.err;
  EXPECT_NE(std::string::npos, result.err.find(" main\n")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(" fetch\n")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\nSIGINT: Interrupted by Ctrl-C.\n")) << result.err;
}

TEST(Limits, ClosedStandardInputReadsAsNoInput) {
  const auto result = runToolAfter("exec 0<&-", "");
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ("URL:\n", result.out);
  EXPECT_EQ("Error: unhandled exception: EOF reached [EndOfInput]", lastLine(result.err));
}

TEST(Limits, StandardOutputClosedByItsReaderDuringAFullRun) {
  SKIP_WITHOUT_NGINX();
  testing_support::TempDir root;
  root.write("links.html", linkPage());
  auto nginx = testing_support::Nginx::start(root.path(), "");
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.input = nginx->url("/links.html") + "\n";
  options.close_stdout_early = true;
  const auto result = runProcess(options);
  EXPECT_EQ(0, result.term_signal);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("", result.err);
}

// With standard output closed from the start, the connection must not take its place:
// otherwise the rule list and the trace would be written to the server. The lines are lost
// all the same, and the run ends by saying so.
TEST(Limits, StandardOutputClosedFromTheStartSendsNothingToTheServer) {
  OneShotServer server;
  Child tool(server.url() + "\n", true);
  ASSERT_TRUE(server.awaitRequest()) << "the tool never sent its request";
  server.reply(countedReply(linkPage()));
  EXPECT_EQ("", server.readToClose());
  const ProcessResult result = tool.finish();
  EXPECT_EQ(1, result.exit_code) << result.err;
  EXPECT_EQ(
      "Error: unhandled exception: Could not write to standard output: Bad file "
      "descriptor [InputOutput]",
      lastLine(result.err));
}

}  // namespace
