// The real binary writing to a standard output that fails: a full device and a descriptor
// closed from the start end the run with a report once everything else is done; a reader
// that goes away early leaves the run a success, and later stops still show.

#include <gtest/gtest.h>

#include <string>

#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::countedReply;
using testing_support::firstLine;
using testing_support::lastLine;
using testing_support::linkPage;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::repeat;
using testing_support::runProcess;
using testing_support::runToolAfter;
using testing_support::ScriptedServer;

// Runs the tool on `page` with a reader of standard output that has gone before the first line.
ProcessResult runWithReaderGone(const std::string& page) {
  ScriptedServer server({{countedReply(page)}});
  ProcessOptions options;
  options.argv = {SCRAP_BINARY};
  options.input = server.url("/page") + "\n";
  options.close_stdout_early = true;
  return runProcess(options);
}

TEST(Output, LostOutputEndsTheRunWithAReport) {
  struct {
    const char* label;
    const char* setup;
    const char* error_text;
  } outputs[] = {
      {"full device", "exec >/dev/full", "No space left on device"},
      {"closed", "exec >&-", "Bad file descriptor"},
  };
  for (const auto& o : outputs) {
    // Every write is lost, yet the run goes through: the page is fetched, and the report
    // comes after everything else.
    ScriptedServer server({{countedReply(linkPage())}});
    const ProcessResult full = runToolAfter(o.setup, server.url("/links.html") + "\n");
    EXPECT_EQ(1, full.exit_code) << o.label << "\n" << full.err;
    EXPECT_EQ(0, full.term_signal) << o.label;
    EXPECT_EQ(1u, server.requests().size()) << o.label;
    EXPECT_TRUE(full.err.starts_with("src/main/main.cpp(")) << o.label << "\n" << full.err;
    EXPECT_TRUE(firstLine(full.err).ends_with(" main")) << o.label << "\n" << full.err;
    EXPECT_EQ(std::string("Error: unhandled exception: Could not write to standard output: ") +
                  o.error_text + " [InputOutput]",
              lastLine(full.err))
        << o.label;

    // A run that fails for another reason reports that failure alone.
    const ProcessResult failed = runToolAfter(o.setup, "\n");
    EXPECT_EQ(1, failed.exit_code) << o.label;
    EXPECT_EQ("Error: unhandled exception: No uri scheme supplied. [InvalidValue]",
              lastLine(failed.err))
        << o.label;
    EXPECT_EQ(std::string::npos, failed.err.find("Could not write")) << o.label;
  }
}

TEST(Output, AReaderThatHasGoneIsNoFailure) {
  struct {
    const char* label;
    std::string page;
  } pages[] = {
      {"links", linkPage()},
      // Links nested in links inside nested contexts: hundreds of thousands of lines, each
      // up to the page's size, that nobody reads.
      {"8 KB of nested links", "<html><body>" + repeat("<div><a href=\"x\">", 300) + "y" +
                                   repeat("</a></div>", 300) + "</body></html>"},
  };
  for (const auto& p : pages) {
    const ProcessResult result = runWithReaderGone(p.page);
    EXPECT_EQ(0, result.term_signal) << p.label;
    EXPECT_EQ(0, result.exit_code) << p.label << "\n" << result.err.substr(0, 2000);
    EXPECT_EQ("", result.err.substr(0, 2000)) << p.label;
  }
}

// A page too deeply nested stops the HTML reader (the one part of a run the nesting limit can
// stop) after the reader of standard output has gone, and the stop still shows.
TEST(Output, NestingLimitAfterTheReaderHasGoneIsStillReported) {
  const ProcessResult result = runWithReaderGone("<html><body>" + repeat("<div>", 5000) +
                                                 "<a href=\"deep\">x</a></body></html>");
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ(0, result.term_signal);
  EXPECT_TRUE(result.err.starts_with("Traceback (most recent call last)\n"))
      << result.err.substr(0, 2000);
  EXPECT_NE(std::string::npos, result.err.find("src/page/html/html_reader.cpp("))
      << result.err.substr(0, 2000);
  EXPECT_NE(std::string::npos,
            result.err.find("\nError: call depth limit reached in a debug build (2000 "
                            "function calls)."));
  EXPECT_EQ(std::string::npos, result.err.find("unhandled exception"));
}

}  // namespace
