#pragma once
// Runs a real program with chosen standard input and captures what it writes.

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
  int signal_after_ms = -1;         // send `signal_number` after this delay
  int signal_number = 0;
  std::vector<std::string> env;  // extra NAME=value entries
};

ProcessResult runProcess(const ProcessOptions& options);

// Runs the tool with `input` on standard input.
ProcessResult runTool(const std::string& input);

}  // namespace testing_support
