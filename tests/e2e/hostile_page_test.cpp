// Hostile pages through the whole tool: the real binary fetches each from a loopback server
// and must print the complete trace, or stop at the nesting limit, never crash or overflow
// its stack. The pages are made here in memory; sizes and run times are printed for the
// record, never checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "helpers/expected_run.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::expectedOutput;
using testing_support::ProcessResult;
using testing_support::repeat;
using testing_support::ScriptedServer;

struct ToolRun {
  std::string url;
  ProcessResult result;
};

// Serves `page` once with its length and runs the tool on it.
ToolRun fetchPage(const std::string& label, const std::string& page) {
  ScriptedServer server(
      {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page}});
  ToolRun run{server.url("/page"), {}};
  const auto start = std::chrono::steady_clock::now();
  run.result = testing_support::runTool(run.url + "\n");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::fprintf(
      stderr, "[ record   ] %s: page %zu bytes, output %zu bytes in %zu lines, %lld ms\n",
      label.c_str(), page.size(), run.result.out.size(),
      static_cast<std::size_t>(std::count(run.result.out.begin(), run.result.out.end(), '\n')),
      static_cast<long long>(elapsed.count()));
  return run;
}

void expectCompleteRun(const std::string& label, const std::string& page) {
  const ToolRun run = fetchPage(label, page);
  EXPECT_EQ(0, run.result.exit_code) << label << "\n" << run.result.err.substr(0, 2000);
  EXPECT_EQ(0, run.result.term_signal) << label;
  EXPECT_EQ("", run.result.err.substr(0, 2000)) << label;
  const std::string expected = expectedOutput(run.url, page);
  EXPECT_EQ(expected.size(), run.result.out.size()) << label;
  EXPECT_TRUE(expected == run.result.out) << label;
}

std::string nested(std::size_t depth) {
  return "<html><body>" + repeat("<div>", depth) + "<a href=\"deep\">x</a>" +
         repeat("</div>", depth) + "</body></html>";
}

constexpr std::size_t kMegabyte = 1 << 20;

std::string hundredThousandAttributes() {
  std::string page = "<html><body><div><a";
  for (int i = 0; i < 100'000; ++i) {
    page += " n" + std::to_string(i) + "=v";
  }
  return page + " href=\"last\">x</a></div></body></html>";
}

std::string hundredThousandSiblingDivs() {
  std::string page = "<html><body>";
  for (int i = 0; i < 100'000; ++i) {
    page += "<div><a href=\"" + std::to_string(i) + "\">t</a></div>";
  }
  return page + "</body></html>";
}

TEST(HostilePage, HostileShapesPrintTheCompleteTrace) {
  struct {
    const char* label;
    std::string page;
  } cases[] = {
      {"1 MB of <", repeat("<", kMegabyte)},
      {"1 MB of &", repeat("&", kMegabyte)},
      {"unclosed comment", "<div><a href=\"x\">y</a></div>" + repeat("<!--", kMegabyte / 4)},
      {"unclosed quoted value", "<div><a href=\"" + repeat("v", kMegabyte)},
      {"100,000 attributes", hundredThousandAttributes()},
      {"100,000 sibling divs", hundredThousandSiblingDivs()},
      // 200 nested "div" elements around 200 links: every link is a candidate under every
      // "div", so the pass prints hundreds of thousands of lines.
      {"200 by 200", "<html><body>" + repeat("<div>", 200) + repeat("<a href=\"l\">a</a>", 200) +
                         repeat("</div>", 200) + "</body></html>"},
  };
  for (const auto& c : cases) {
    expectCompleteRun(c.label, c.page);
  }
}

TEST(HostilePage, NestingWithinTheLimitPrintsEverything) {
  for (std::size_t depth : {100, 800}) {
    expectCompleteRun(std::to_string(depth) + " deep", nested(depth));
  }
}

TEST(HostilePage, NestingBeyondTheLimitStopsCleanly) {
  for (std::size_t depth : {5'000, 100'000}) {
    const std::string label = std::to_string(depth) + " deep";
    const ToolRun run = fetchPage(label, nested(depth));
    EXPECT_EQ(1, run.result.exit_code) << label;
    EXPECT_EQ(0, run.result.term_signal) << label;
    EXPECT_TRUE(run.result.err.starts_with("Traceback (most recent call last)\n")) << label;
    // A live trace that deep lists the outermost and innermost routines around a gap.
    EXPECT_NE(std::string::npos, run.result.err.find(" calls omitted) ...\n")) << label;
    EXPECT_NE(std::string::npos,
              run.result.err.find("\nError: call depth limit reached in a debug build (2000 "
                                  "function calls)."))
        << label;
    EXPECT_TRUE(run.result.err.ends_with("\n")) << label;
    EXPECT_EQ(std::string::npos, run.result.err.find("unhandled exception")) << label;
    EXPECT_EQ("URL:\ngiven url is: " + run.url + "\n", run.result.out) << label;
  }
}

}  // namespace
