#pragma once
// Runs a real program with chosen standard input and captures what it writes.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // when it exited
  int term_signal = 0;  // when a signal ended it
};

struct ProcessOptions {
  std::vector<std::string> argv;    // argv[0] is the program path
  std::string input;                // written to standard input, which is then closed
  bool close_stdout_early = false;  // the reader of standard output exits at once
  // Send `signal_number` once standard output holds this text (with no input, standard input
  // stays open until then, so the program waits at its prompt).
  std::string signal_on_output;
  int signal_number = 0;
  std::vector<std::string> env;  // extra NAME=value entries, ahead of this process's
};

// Runs it to its end; it is killed if this process dies first (a test killed at its time
// limit leaves nothing behind).
ProcessResult runProcess(const ProcessOptions& options);

// For a child just forked by `parent`, before it runs anything: it gets SIGKILL when the
// thread that forked it ends (so fork only from a thread that waits for it or outlives it),
// and ends at once if `parent` is already gone.
void dieWithParent(pid_t parent);

// Runs the tool with `input` on standard input.
ProcessResult runTool(const std::string& input);

// The same through `sh -c 'SETUP && exec tool'`, so that SETUP can redirect or close the
// tool's descriptors.
ProcessResult runToolAfter(const std::string& setup, const std::string& input);

// A program running beside the test (a server), with standard input on /dev/null and standard
// output and standard error on one pipe. Killed and reaped by the destructor, so a failed
// assertion leaves nothing running. It runs in a process group of its own, with a watcher
// process that kills the whole group (the workers a server forks too) if this process dies
// without stopping it, whatever thread started it.
class BackgroundProcess {
 public:
  // `env` holds NAME=value entries added to this process's environment; the descriptors in
  // `inherited` stay open in it. Throws std::runtime_error when it cannot be started.
  explicit BackgroundProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                             const std::vector<int>& inherited = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Reads what it prints until `done` holds for all printed so far; false when its output
  // ends first or nothing comes for ten seconds (a stalled server, not a slow one).
  bool readUntil(const std::function<bool(const std::string&)>& done);
  // The first line it printed, without its LF; empty when none came.
  std::string firstLine();
  // Sends `signal`, waits for it to end and returns everything it printed.
  std::string stop(int signal);
  const std::string& printed() const { return printed_; }

 private:
  pid_t pid_ = -1;
  pid_t watcher_ = -1;
  int watcher_pipe_ = -1;  // a byte written: stopped in order; closed by a death: kill
  int output_ = -1;
  std::string printed_;
};

}  // namespace testing_support
