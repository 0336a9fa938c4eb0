// The console of the real binary: prompt, line input, echo, failure report, signals, pipes.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "helpers/process.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::firstLine;
using testing_support::lastLine;
using testing_support::ProcessOptions;
using testing_support::runProcess;
using testing_support::runTool;

// One CR directly before the LF is dropped with it, so "abc\r\r\n" keeps one CR, and "abc\r"
// without an LF keeps its own. A CR that stays turns the failure from the missing scheme into the
// newline assertion.
TEST(Console, LineInputAndEcho) {
  struct {
    // The input holding a NUL is built with an explicit length, since a plain literal would end at
    // the NUL: 7 bytes go in and 6 are echoed, without the LF.
    std::string input;
    std::string url;      // as echoed
    std::string failure;  // the report's final line
  } cases[] = {
      {"abc\r\n", "abc", "No uri scheme supplied. [InvalidValue]"},
      {"abc\r", "abc\r", "url shouldn't contain any newline characters [Assertion]"},
      {"abc\r\r\n", "abc\r", "url shouldn't contain any newline characters [Assertion]"},
      {"\n", "", "No uri scheme supplied. [InvalidValue]"},
      {"\r\n", "", "No uri scheme supplied. [InvalidValue]"},
      {" x \t\nignored\n", " x \t", "No uri scheme supplied. [InvalidValue]"},
      {std::string("a\0b\xff\xc3\xa9\n", 7), std::string("a\0b\xff\xc3\xa9", 6),
       "No uri scheme supplied. [InvalidValue]"},
      {std::string(5000, 'p'), std::string(5000, 'p'), "No uri scheme supplied. [InvalidValue]"},
  };
  for (const auto& c : cases) {
    auto result = runTool(c.input);
    EXPECT_EQ("URL:\ngiven url is: " + c.url + "\n", result.out) << c.input.size();
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ("Error: unhandled exception: " + c.failure, lastLine(result.err));
    // Trace lines run outermost first, so the report opens with main.
    EXPECT_TRUE(firstLine(result.err).ends_with(" main")) << result.err;
  }
}

// With no byte to read, readLine throws before there is a line to echo: the prompt is the whole
// output. A lone LF, by contrast, is a valid empty line.
TEST(Console, EmptyInputEndsWithEofReport) {
  auto result = runTool("");
  EXPECT_EQ("URL:\n", result.out);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_TRUE(firstLine(result.err).starts_with("src/main/main.cpp(")) << result.err;
  EXPECT_TRUE(firstLine(result.err).ends_with(" main")) << result.err;
  EXPECT_EQ("Error: unhandled exception: EOF reached [EndOfInput]", lastLine(result.err));
}

// The report is the one an empty line gives, which shows that the URL among the arguments was not
// used.
TEST(Console, ArgumentsAreIgnored) {
  ProcessOptions options;
  options.argv = {SCRAP_BINARY, "--help", "http://example.invalid/"};
  options.input = "\n";
  auto result = runProcess(options);
  EXPECT_EQ("URL:\ngiven url is: \n", result.out);
  EXPECT_EQ("Error: unhandled exception: No uri scheme supplied. [InvalidValue]",
            lastLine(result.err));
}

TEST(Console, SigintAtThePromptPrintsALiveTraceAndEndsBySignal) {
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.signal_on_output = "URL:\n";
  options.signal_number = SIGINT;
  auto result = runProcess(options);
  EXPECT_EQ("URL:\n", result.out);
  // The process has to end by the signal itself, not by an exit code, so that its parent can tell
  // an interrupt from a failed run.
  EXPECT_EQ(SIGINT, result.term_signal);
  // This heading marks a live trace; a failure report starts directly with its first trace line.
  EXPECT_TRUE(result.err.starts_with("Traceback (most recent call last)\n")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(" main\n")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\nSIGINT: Interrupted by Ctrl-C.\n")) << result.err;
}

TEST(Console, ClosedStandardOutputDoesNotStopTheRun) {
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.input = "\n";
  options.close_stdout_early = true;
  auto result = runProcess(options);
  // A write to the closed output must not kill the run: the input is still read, and the ordinary
  // report still reaches standard error.
  EXPECT_EQ(0, result.term_signal);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ("Error: unhandled exception: No uri scheme supplied. [InvalidValue]",
            lastLine(result.err));
}

}  // namespace
