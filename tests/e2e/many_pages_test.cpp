// The README's recipe for many URLs, run as written: its commands are taken from the README's
// "Many pages" section and run by sh over a list of loopback URLs, some of which fail (404,
// a refused connection, a URL without scheme) and one of which never answers, so only the
// recipe's time limit ends its run (set here to a few seconds instead of the README's minute).
// Each page's files must hold what one run of the tool on that URL prints, and the record of
// the runs must name exactly the failing ones. The form across machines runs through an sshd
// this test starts on loopback.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/trusted_run.hpp"

namespace {

using testing_support::BackgroundProcess;
using testing_support::findProgram;
using testing_support::Nginx;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::readFile;
using testing_support::shellQuoted;
using testing_support::TempDir;

// The README's "Many pages" section, up to the next section.
std::string recipeSection() {
  const std::string readme = readFile(std::string(SCRAP_SOURCE_DIR) + "/README.md");
  const std::size_t start = readme.find("\n## Many pages\n");
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Block {
  std::string language;  // the word after the opening fence
  std::string text;
};

// The section's fenced blocks, in order.
std::vector<Block> blocks(const std::string& section) {
  std::vector<Block> found;
  std::istringstream in(section);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      if (!inside) {
        found.push_back({line.substr(3), {}});
      }
      inside = !inside;
    } else if (inside) {
      found.back().text += line + "\n";
    }
  }
  return found;
}

// The one shell block of the section whose text holds `word` and not `unless` (empty: no
// such condition); empty when there is not exactly one.
std::string command(const std::string& word, const std::string& unless = {}) {
  std::string chosen;
  int count = 0;
  for (const Block& block : blocks(recipeSection())) {
    if (block.language == "sh" && block.text.find(word) != std::string::npos &&
        (unless.empty() || block.text.find(unless) == std::string::npos)) {
      chosen = block.text;
      ++count;
    }
  }
  return count == 1 ? chosen : std::string();
}

// The README's limit per URL, in each recipe's form ("timeout 60 " for xargs, "--timeout 60 "
// for parallel), and the one the tests run with.
constexpr std::string_view kReadmeLimit = "timeout 60 ";
constexpr std::string_view kTestLimit = "timeout 2 ";

// `block` with its limit per URL cut to the test's; empty when the block has no such limit.
std::string withTestLimit(std::string block) {
  const std::size_t at = block.find(kReadmeLimit);
  if (at == std::string::npos) {
    return {};
  }
  return block.replace(at, kReadmeLimit.size(), kTestLimit);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

// Fields of a job log line: Seq, Host, Starttime, JobRuntime, Send, Receive, Exitval, Signal,
// Command.
enum Field { kSeq, kHost, kReceive = 5, kExitval, kSignal, kCommand, kFields };

// The list the recipe runs over: pages of their own, a redirect, and failing URLs between them,
// one of them a server that takes the connection and never answers.
class UrlList {
 public:
  UrlList()
      : never_answers_("http://127.0.0.1:" + std::to_string(silent_.port()) + "/never-answers") {
    server_ = Nginx::start("", "location = /moved { return 301 /page-3.html; }\n");
    for (int i = 1; i <= 24; ++i) {
      std::ostringstream page;
      page << "<html><body><div><a href=\"/next-" << i << "\">page " << i << "</a>";
      for (int j = 0; j < i % 5; ++j) {
        page << "<p><a href=\"x" << j << "\">a" << j << "</a></p>";
      }
      page << "</div></body></html>\n";
      std::ofstream(server_->root() + "/page-" + std::to_string(i) + ".html") << page.str();
      urls_.push_back(server_->url("/page-" + std::to_string(i) + ".html"));
      if (i % 6 == 2) {
        // Failures of each kind, spread through the list.
        const std::string failing[] = {
            server_->url("/missing.html"),
            "http://127.0.0.1:" + std::to_string(refused_.port()) + "/",
            "127.0.0.1/no-scheme.html",
            server_->url("/gone/"),
        };
        urls_.push_back(failing[i / 6]);
      }
      if (i == 12) {
        urls_.push_back(never_answers_);
      }
    }
    // Names the shell and parallel must quote.
    std::ofstream(server_->root() + "/with space.html") << "<div><a href=\"s\">s</a></div>";
    std::ofstream(server_->root() + "/it's & more.html") << "<div><a href=\"q\">'&</a></div>";
    urls_.push_back(server_->url("/with space.html"));
    urls_.push_back(server_->url("/it's & more.html"));
    urls_.push_back(server_->url("/moved"));
    runEachAlone();
  }

  const std::vector<std::string>& urls() const { return urls_; }
  // Whether line `line` (from 1) is the URL of the server that never answers.
  bool neverAnswers(std::size_t line) const { return urls_.at(line - 1) == never_answers_; }
  // One run of the tool on the URL of line `line` (from 1).
  const ProcessResult& run(std::size_t line) const { return runs_.at(line - 1); }
  std::string text() const {
    std::string text;
    for (const std::string& url : urls_) {
      text += url + "\n";
    }
    return text;
  }
  // The line numbers whose runs fail.
  std::set<std::size_t> failing() const {
    std::set<std::size_t> lines;
    for (std::size_t line = 1; line <= runs_.size(); ++line) {
      if (run(line).exit_code != 0) {
        lines.insert(line);
      }
    }
    return lines;
  }
  const Nginx& server() const { return *server_; }

 private:
  // One run of the tool on each URL, what each line's files must hold.
  void runEachAlone() {
    for (const std::string& url : urls_) {
      // The silent server's run would never end: it prints its first lines and waits, until
      // timeout(1) ends it with status 124.
      runs_.push_back(url == never_answers_
                          ? ProcessResult{"URL:\ngiven url is: " + url + "\n", "", 124}
                          : testing_support::runTool(url + "\n"));
    }
  }

  testing_support::RefusingPort refused_;
  testing_support::Listener silent_;  // never accepts: connects succeed, nothing is answered
  std::string never_answers_;
  std::unique_ptr<Nginx> server_;
  std::vector<std::string> urls_;
  std::vector<ProcessResult> runs_;
};

// A folder holding urls.txt and a `scrap` on the PATH: the tool under test.
class Workplace {
 public:
  explicit Workplace(const UrlList& list) {
    dir_.write("urls.txt", list.text());
    std::filesystem::create_directories(bin());
    std::filesystem::create_symlink(SCRAP_BINARY, bin() + "/scrap");
    dir_.write("echo-bin/scrap", "#!/bin/sh\nexec cat\n");
    std::filesystem::permissions(path() + "/echo-bin/scrap", std::filesystem::perms::owner_all);
    // parallel's citation notice is acknowledged in this home of its own, so it never waits.
    dir_.write("home/.parallel/will-cite");
  }
  const std::string& path() const { return dir_.path(); }
  std::string bin() const { return dir_.path() + "/bin"; }
  std::string file(const std::string& name) const { return readFile(dir_.path() + "/" + name); }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(dir_.path() + "/" + name);
  }

  // Runs `script` with sh in this folder, in a session of its own (no terminal to read),
  // with `env` (NAME=value lines of shell assignments) set first.
  ProcessResult run(const std::string& script, const std::string& env = {}) const {
    ProcessOptions options;
    options.argv = {findProgram("setsid"), "-w", "/bin/sh", "-c",
                    "PATH=" + shellQuoted(bin()) + ":$PATH HOME=" + shellQuoted(path() + "/home") +
                        "\nexport PATH HOME\n" + env + "cd " + shellQuoted(path()) +
                        " || exit 99\n" + script};
    return testing_support::runProcess(options);
  }
  // Runs `script` with sh, where `scrap` copies its input to its output.
  ProcessResult echoing(const std::string& script) const {
    ProcessOptions options;
    options.argv = {"/bin/sh", "-c",
                    "PATH=" + shellQuoted(path() + "/echo-bin") + ":$PATH\n" + script};
    return testing_support::runProcess(options);
  }

 private:
  TempDir dir_;
};

std::string describe(const ProcessResult& result) {
  return "exit " + std::to_string(result.exit_code) + ", signal " +
         std::to_string(result.term_signal) + "\nout:\n" + result.out + "\nerr:\n" + result.err;
}

#define SKIP_WITHOUT(program, package)                                                    \
  do {                                                                                    \
    if (findProgram(program).empty()) {                                                   \
      GTEST_SKIP() << program " is not installed (Debian package " package "); skipping"; \
    }                                                                                     \
  } while (false)

// The files --results 'out/{#}' leaves and the job log, checked against single runs: `hosts`
// are the names a line's Host column may hold; `lists_failures`: the block ends by listing
// the failed runs' log lines.
void checkParallelRun(const UrlList& list, const Workplace& place, const ProcessResult& result,
                      const std::set<std::string>& hosts, bool lists_failures) {
  for (std::size_t line = 1; line <= list.urls().size(); ++line) {
    const std::string name = "out/" + std::to_string(line);
    EXPECT_EQ(place.file(name), list.run(line).out) << name << ": " << list.urls()[line - 1];
    EXPECT_EQ(place.file(name + ".err"), list.run(line).err) << name << ".err";
  }
  const std::vector<std::string> log = split(place.file("jobs.log"), '\n');
  ASSERT_FALSE(log.empty()) << describe(result);
  EXPECT_EQ(log.front(),
            "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand");
  std::set<std::size_t> logged;
  std::set<std::size_t> failed;
  std::string listed;  // what the block's awk line should print: the failed runs' lines
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::vector<std::string> fields = split(log[i], '\t');
    ASSERT_EQ(fields.size(), static_cast<std::size_t>(kFields)) << log[i];
    const std::size_t line = std::stoul(fields[kSeq]);
    ASSERT_TRUE(line >= 1 && line <= list.urls().size()) << log[i];
    EXPECT_TRUE(logged.insert(line).second) << "logged twice: " << log[i];
    if (list.neverAnswers(line)) {
      // parallel ended it with SIGTERM at its time limit.
      EXPECT_EQ(fields[kExitval], "-1") << log[i];
      EXPECT_EQ(fields[kSignal], "15") << log[i];
    } else {
      EXPECT_EQ(fields[kExitval], std::to_string(list.run(line).exit_code)) << log[i];
      EXPECT_EQ(fields[kSignal], "0") << log[i];
    }
    EXPECT_EQ(fields[kReceive], std::to_string(list.run(line).out.size())) << log[i];
    EXPECT_EQ(hosts.count(fields[kHost]), 1U) << log[i];
    // The command names its URL: run by sh with a `scrap` that echoes its input, it gives
    // back the URL's line.
    EXPECT_EQ(place.echoing(fields[kCommand]).out, list.urls()[line - 1] + "\n") << log[i];
    if (fields[kExitval] != "0") {
      failed.insert(line);
      listed += log[i] + "\n";
    }
  }
  EXPECT_EQ(logged.size(), list.urls().size());
  EXPECT_EQ(failed, list.failing());
  if (!lists_failures) {
    // parallel's own status: the number of runs that failed.
    EXPECT_EQ(result.exit_code, static_cast<int>(failed.size())) << describe(result);
    return;
  }
  // The block ends with its awk line, which lists the failed runs.
  std::vector<std::string> printed = split(result.out, '\n');
  std::vector<std::string> expected = split(listed, '\n');
  std::sort(printed.begin(), printed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(printed, expected) << describe(result);
}

TEST(ManyPages, RecipeBlocksAreInTheReadme) {
  ASSERT_FALSE(recipeSection().empty()) << "README.md has no \"## Many pages\" section";
  EXPECT_FALSE(command("xargs").empty()) << "one sh block with xargs";
  EXPECT_FALSE(command("parallel", "--sshlogin").empty()) << "one sh block with parallel";
  EXPECT_FALSE(command("--sshlogin").empty()) << "one sh block with parallel --sshlogin";
  // Each form limits the time of each URL.
  EXPECT_FALSE(withTestLimit(command("xargs")).empty()) << kReadmeLimit;
  EXPECT_FALSE(withTestLimit(command("parallel", "--sshlogin")).empty()) << kReadmeLimit;
  EXPECT_FALSE(withTestLimit(command("--sshlogin")).empty()) << kReadmeLimit;
}

TEST(ManyPages, XargsKeepsEachPageApartAndRecordsEachStatus) {
  SKIP_WITHOUT_NGINX();
  SKIP_WITHOUT("setsid", "util-linux");
  const UrlList list;
  const Workplace place(list);
  const std::string block = withTestLimit(command("xargs"));
  ASSERT_FALSE(block.empty()) << command("xargs");
  const ProcessResult result = place.run(block);
  ASSERT_FALSE(list.failing().empty());

  std::set<std::string> statuses;
  std::set<std::string> failures;  // what the block's awk line should print
  for (std::size_t line = 1; line <= list.urls().size(); ++line) {
    const std::string name = "out/" + std::to_string(line);
    EXPECT_EQ(place.file(name + ".out"), list.run(line).out)
        << name << ": " << list.urls()[line - 1];
    EXPECT_EQ(place.file(name + ".err"), list.run(line).err) << name << ".err";
    const std::string status = std::to_string(line) + " " +
                               std::to_string(list.run(line).exit_code) + " " +
                               list.urls()[line - 1];
    statuses.insert(status);
    if (list.run(line).exit_code != 0) {
      failures.insert(status);
    }
  }
  const std::vector<std::string> recorded = split(place.file("out/status"), '\n');
  EXPECT_EQ(recorded.size(), list.urls().size()) << place.file("out/status");
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), statuses);
  const std::vector<std::string> printed = split(result.out, '\n');
  EXPECT_EQ(std::set<std::string>(printed.begin(), printed.end()), failures) << describe(result);
  EXPECT_EQ(printed.size(), list.failing().size());

  // Without the listing after it, the block ends with xargs's own status: 123, some run failed.
  const std::size_t listing = block.rfind("\nawk ");
  ASSERT_NE(listing, std::string::npos) << block;
  const Workplace again(list);
  EXPECT_EQ(again.run(block.substr(0, listing + 1)).exit_code, 123);
}

TEST(ManyPages, ParallelKeepsEachPageApartAndLogsEachStatus) {
  SKIP_WITHOUT_NGINX();
  SKIP_WITHOUT("parallel", "parallel");
  SKIP_WITHOUT("setsid", "util-linux");
  const UrlList list;
  const Workplace place(list);
  const std::string block = withTestLimit(command("parallel", "--sshlogin"));
  ASSERT_FALSE(block.empty()) << command("parallel", "--sshlogin");
  const ProcessResult result = place.run(block);
  checkParallelRun(list, place, result, {":"}, true);

  // The README's job log line of a failed URL is the one parallel writes for it, at the
  // address the README shows.
  const std::vector<Block> all = blocks(recipeSection());
  const auto shown = std::find_if(all.begin(), all.end(),
                                  [](const Block& b) { return b.text.starts_with("Seq\t"); });
  ASSERT_NE(shown, all.end()) << "the README shows no job log";
  const std::vector<std::string> shown_lines = split(shown->text, '\n');
  ASSERT_EQ(shown_lines.size(), 2U) << shown->text;
  const std::vector<std::string> fields = split(shown_lines[1], '\t');
  ASSERT_EQ(fields.size(), static_cast<std::size_t>(kFields)) << shown_lines[1];
  const std::string port = std::to_string(list.server().port());
  std::string real;
  for (const std::string& entry : split(place.file("jobs.log"), '\n')) {
    if (entry.find(list.server().url("/missing.html")) != std::string::npos) {
      real = entry;
    }
  }
  const std::vector<std::string> real_fields = split(real, '\t');
  ASSERT_EQ(real_fields.size(), static_cast<std::size_t>(kFields)) << real;
  EXPECT_EQ(fields[kHost], real_fields[kHost]);
  EXPECT_EQ(fields[kExitval], real_fields[kExitval]);
  EXPECT_EQ(fields[kSignal], real_fields[kSignal]);
  std::string command_shown = real_fields[kCommand];
  command_shown.replace(command_shown.find(port), port.size(), "8080");
  EXPECT_EQ(fields[kCommand], command_shown);
  // What the tool prints for that URL at port 8080.
  EXPECT_EQ(std::stoul(fields[kReceive]), std::stoul(real_fields[kReceive]) - port.size() + 4);
}

// An sshd of the test's own on a loopback port, with a host key and a client key made for the
// run, and an ssh configuration that takes every host name to it.
class LoopbackSshd {
 public:
  // Empty when it runs; else why it cannot.
  std::string start(const std::string& tool_bin) {
    if (findProgram("sshd").empty() || findProgram("ssh-keygen").empty() ||
        findProgram("ssh").empty()) {
      return "sshd, ssh or ssh-keygen is not installed (Debian packages openssh-server, "
             "openssh-client)";
    }
    if (std::string problem = privilegeSeparationProblem(); !problem.empty()) {
      return problem;
    }
    if (std::string problem = makeKeys(); !problem.empty()) {
      return problem;
    }
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) {
      return "this user has no name";
    }
    const std::string user_name = user->pw_name;
    if (std::string log; !listen(sessionEnvironment(tool_bin), log)) {
      return "sshd did not start: " + log;
    }
    writeClientConfig(user_name);
    return {};
  }
  std::string config() const { return dir_.path() + "/ssh_config"; }

 private:
  // As root, sshd wants its privilege separation folder, which its service makes at start:
  // empty when it is there or could be made.
  static std::string privilegeSeparationProblem() {
    const std::string privsep = "/run/sshd";
    if (::geteuid() == 0 && !std::filesystem::exists(privsep)) {
      std::error_code error;
      std::filesystem::create_directories(privsep, error);
      if (error) {
        return "no " + privsep + " for sshd, and it cannot be made: " + error.message();
      }
    }
    return {};
  }

  // A host key and a client key, the client's authorized; empty when made.
  std::string makeKeys() const {
    const std::string& d = dir_.path();
    for (const char* key : {"host_key", "client_key"}) {
      ProcessOptions make;
      make.argv = {findProgram("ssh-keygen"),
                   "-q",
                   "-t",
                   "ed25519",
                   "-N",
                   "",
                   "-C",
                   key,
                   "-f",
                   d + "/" + key};
      const ProcessResult made = testing_support::runProcess(make);
      if (made.exit_code != 0) {
        return "ssh-keygen failed: " + made.err;
      }
    }
    std::filesystem::copy_file(d + "/client_key.pub", d + "/authorized_keys");
    return {};
  }

  // The sessions' environment, as an sshd_config line: the tool under test first on the
  // PATH, and the sanitizer settings of this run. SHLVL=1 makes the session's shell a nested
  // one, and bash reads ~/.bashrc only for a top-level shell that sshd starts: what the
  // user's start-up files print (or race on, eight sessions at once) stays out of the runs.
  static std::string sessionEnvironment(const std::string& tool_bin) {
    std::string environment = "SetEnv SHLVL=1 PATH=" + tool_bin + ":/usr/local/bin:/usr/bin:/bin";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        environment += std::string(" ") + name + "=" + value;
      }
    }
    return environment;
  }

  // Starts sshd on a free loopback port; true once it listens, else false with what it
  // printed in `log`.
  bool listen(const std::string& environment, std::string& log) {
    // The port is found free and then given to sshd, which cannot take a socket over: another
    // program may take it in between, so a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      {
        testing_support::Listener probe;
        port_ = probe.port();
      }
      writeServerConfig(environment);
      sshd_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
          findProgram("sshd"), "-D", "-e", "-f", dir_.path() + "/sshd_config"});
      if (sshd_->readUntil(
              [](const std::string& text) { return text.find("Server listening") != text.npos; })) {
        return true;
      }
      log = sshd_->printed();
      sshd_.reset();
    }
    return false;
  }

  void writeServerConfig(const std::string& environment) const {
    const std::string& d = dir_.path();
    std::ofstream(d + "/sshd_config")
        << "ListenAddress 127.0.0.1:" << port_ << "\nHostKey " << d << "/host_key\n"
        << "AuthorizedKeysFile " << d << "/authorized_keys\nPidFile " << d << "/sshd.pid\n"
        << "StrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "UsePAM no\nPermitRootLogin prohibit-password\nPrintMotd no\n"
        // Every machine of the README's list is this one sshd, which by default refuses
        // some logins once ten are pending.
        << "MaxStartups 100\n"
        << environment << "\n";
  }

  // The ssh configuration that takes every host name to this sshd as `user`.
  void writeClientConfig(const std::string& user) const {
    const std::string& d = dir_.path();
    std::ofstream(d + "/known_hosts")
        << "[127.0.0.1]:" << port_ << " " << readFile(d + "/host_key.pub");
    std::ofstream(d + "/ssh_config")
        << "Host *\n  HostName 127.0.0.1\n  Port " << port_ << "\n  User " << user
        << "\n  IdentityFile " << d << "/client_key\n  IdentitiesOnly yes\n  BatchMode yes\n"
        << "  StrictHostKeyChecking yes\n  UserKnownHostsFile " << d << "/known_hosts\n"
        << "  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n";
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> sshd_;
};

TEST(ManyPages, ParallelOverSshBringsEveryOutputBack) {
  SKIP_WITHOUT_NGINX();
  SKIP_WITHOUT("parallel", "parallel");
  SKIP_WITHOUT("setsid", "util-linux");
  const UrlList list;
  const Workplace place(list);
  LoopbackSshd sshd;
  if (const std::string problem = sshd.start(place.bin()); !problem.empty()) {
    GTEST_SKIP() << "no sshd on loopback: " << problem;
  }
  const std::string script = withTestLimit(command("--sshlogin"));
  ASSERT_FALSE(script.empty()) << command("--sshlogin");
  // The machines the README names, all of them this sshd here.
  std::set<std::string> hosts;
  const std::size_t at = script.find("--sshlogin ");
  ASSERT_NE(at, std::string::npos);
  const std::string logins = script.substr(at + 11, script.find(' ', at + 11) - (at + 11));
  for (std::string login : split(logins, ',')) {
    login = login.substr(login.find('/') + 1);
    hosts.insert(login);
  }
  const std::string ssh =
      "PARALLEL_SSH=" + shellQuoted("ssh -F " + sshd.config()) + "\nexport PARALLEL_SSH\n";
  // Each machine's sessions find the tool under test (":" is this machine, without ssh).
  for (const std::string& host : hosts) {
    if (host != ":") {
      const ProcessResult reached =
          place.run("ssh -F " + shellQuoted(sshd.config()) + " " + host + " command -v scrap", ssh);
      ASSERT_EQ(reached.out, place.bin() + "/scrap\n") << host << ": " << describe(reached);
    }
  }
  const ProcessResult result = place.run(script, ssh);
  checkParallelRun(list, place, result, hosts, false);
}

}  // namespace
