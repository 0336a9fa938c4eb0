// The real binary fetching from the scripted server: failure reports and a redirect chain
// that ends in a page.

#include <gtest/gtest.h>

#include <string>

#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::httpReply;
using testing_support::lastLine;
using testing_support::runTool;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;

// The routine names of the report's trace lines, in order.
std::string traceNames(const std::string& err) {
  // Takes what follows the last space of each line, which is the routine name because formatLine
  // puts it last, after at least one space. Lines ending in " main" and " fetch" give "main fetch
  // ", with a space after the last name too.
  std::string names;
  std::size_t start = 0;
  // Only text ended by an LF counts as a line; an unfinished rest is ignored.
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = err.substr(start, end - start);
    if (line.starts_with("Error: ")) {
      break;
    }
    names += line.substr(line.rfind(' ') + 1) + " ";
  }
  return names;
}

// The trace shows how far each run got. The 404 arrives complete and is raised in fetch, after the
// response was read. The second reply closes before the empty line that ends the head, so the
// failure comes from readResponse, two routines deeper.
TEST(FetchEndToEnd, FailureReports) {
  struct {
    ScriptedReply reply;
    std::string path;
    std::string last_line;
    std::string trace;
  } cases[] = {
      {{httpReply("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not here.")},
       "/missing",
       "Error: unhandled exception: 404 Not Found [HttpStatus]",
       "main fetch "},
      {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0, ScriptedReply::Then::Close},
       "/cut",
       "Error: unhandled exception: Connection was closed before full request has been made "
       "[Protocol]",
       "main fetch request readResponse "},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    const std::string url = server.url(c.path);
    const auto result = runTool(url + "\n");
    EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out);
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ(c.last_line, lastLine(result.err)) << result.err;
    EXPECT_EQ(c.trace, traceNames(result.err)) << result.err;
    // Exactly one request: a failed fetch is not tried again.
    ASSERT_EQ(1u, server.requests().size());
  }
}

// The line is echoed before it is checked, so even a refused URL appears in the output.
TEST(FetchEndToEnd, MissingSchemeIsRefusedBeforeAnyConnection) {
  const auto result = runTool("example.com/index.html\n");
  EXPECT_EQ("URL:\ngiven url is: example.com/index.html\n", result.out);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ("Error: unhandled exception: No uri scheme supplied. [InvalidValue]",
            lastLine(result.err));
}

// The relative "step" resolves against /start to /step. The first reply has length 0 and leaves
// its connection usable; the second has no length, so its body ends with the close and the third
// request needs a new connection.
TEST(FetchEndToEnd, RedirectChainEndsInThePage) {
  const std::string page = "<html><body><div><a href=\"/found\">a link</a></div></body></html>";
  ScriptedServer chain({
      {httpReply("HTTP/1.1 301 Moved Permanently", {"Location: step", "Content-Length: 0"})},
      {httpReply("HTTP/1.1 307 Temporary Redirect", {"Location: /page?x=1"}, "moved"), 0,
       ScriptedReply::Then::Close},
      {httpReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(page.size())}, page)},
  });
  const std::string url = chain.url("/start");
  const auto result = runTool(url + "\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_TRUE(result.out.starts_with("URL:\ngiven url is: " + url + "\n")) << result.out;
  EXPECT_NE(std::string::npos, result.out.find("value: /found\n")) << result.out;
  const auto requests = chain.requests();
  // Stops the test on a wrong count, since the lines below index all three requests.
  ASSERT_EQ(3u, requests.size());
  EXPECT_TRUE(requests[1].bytes.starts_with("GET /step HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[2].bytes.starts_with("GET /page?x=1 HTTP/1.1\r\n"));
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

}  // namespace
