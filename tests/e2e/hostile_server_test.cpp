// Hostile servers on loopback: resets at every stage of a response, sizes that lie, lines and
// header counts at their limits, odd bytes inside header lines, a flood of tiny chunks and a
// redirect loop. Every reply is sent whole and again one byte per write (the big ones one
// byte per read), and both must end the same way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/byte_transport.hpp"
#include "helpers/failure_text.hpp"
#include "helpers/process.hpp"
#include "helpers/sanitizer.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/tls_loaded.hpp"
#include "page/http/http_client.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::httpReply;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using Then = ScriptedReply::Then;

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The body, or the kind identifier and message of the failure.
std::string fetchOutcome(std::vector<ScriptedReply> replies, std::size_t piece,
                         std::size_t* requests = nullptr) {
  for (ScriptedReply& reply : replies) {
    reply.piece = piece;
  }
  ScriptedServer server(std::move(replies));
  page::HttpClient client;
  std::string outcome;
  const std::string failure =
      testing_support::failureOf([&] { outcome = "body: " + client.fetch(server.url("/")); });
  if (failure != testing_support::kNoFailure) {
    outcome = failure;
  }
  if (requests != nullptr) {
    *requests = server.requests().size();
  }
  return outcome;
}

// Sends the replies whole and then one byte per write; both must give `expected`.
void expectBothWays(const std::vector<ScriptedReply>& replies, const std::string& expected) {
  const std::string label = replies.front().bytes.substr(0, 120);
  EXPECT_EQ(expected, fetchOutcome(replies, 0)) << "whole: " << label;
  EXPECT_EQ(expected, fetchOutcome(replies, 1)) << "byte by byte: " << label;
}

// Replies of hundreds of kilobytes sent one byte per write would cost that many system calls
// on each side; they are sent whole over the socket and fed to the same response reader one
// byte per read.
std::string readByteByByte(const std::string& bytes) {
  testing_support::ByteTransport transport(bytes, 1);
  page::HttpStream stream(transport);
  std::string body;
  const std::string failure =
      testing_support::failureOf([&] { body = "body: " + page::readResponse(stream).body; });
  return failure == testing_support::kNoFailure ? body : failure;
}

void expectWholeAndSplit(const std::string& bytes, const std::string& expected) {
  EXPECT_EQ(expected, fetchOutcome({{bytes, 0, Then::Close}}, 0)) << bytes.substr(0, 120);
  EXPECT_EQ(expected, readByteByByte(bytes)) << bytes.substr(0, 120);
}

std::string counted(const std::string& body, const std::string& headers = {}) {
  return kOk + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HostileServer, ResetsInsideEveryPartOfTheResponse) {
  const std::string closed = "Protocol: Connection was closed before full request has been made";
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      // A line cut short by the reset is not parsed: the closing is what is reported.
      {"HTTP/1.1 200 O", closed},
      {"HTTP/1.1 20", closed},
      {kOk + "Content-Length: 10\r\nX-Par", closed},
      {kOk + "Content-Length: 10\r\n", closed},
      {kOk + "Content-Length: 100\r\n\r\n0123456789",
       "Protocol: Received length doesn't match expected length. Wanted 100 got: 10"},
      {kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
       "Protocol: Server terminated connection prematurely"},
      {kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1",
       "Protocol: Server terminated connection prematurely"},
  };
  for (const auto& c : cases) {
    expectBothWays({{c.bytes, 0, Then::Reset}}, c.outcome);
  }
}

// Announced sizes far beyond what follows must fail once the bytes run out, without the
// client ever reserving the announced size.
TEST(HostileServer, HugeAnnouncedSizesWithFewBytesBehind) {
  const std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {chunked + "7fffffffffffffff\r\nfew bytes",
       "Protocol: Server terminated connection prematurely"},
      {chunked + "7FFFFFFFFFFFFFFF;ext\r\nfew bytes",
       "Protocol: Server terminated connection prematurely"},
      // Leading zeros make a long size line that is still small.
      {chunked + "00000000000000000000000000003\r\nabc\r\n0\r\n\r\n", "body: abc"},
      {chunked + "8000000000000000\r\nfew bytes", "Protocol: Invalid chunk size: 8000000000000000"},
      {chunked + "ffffffffffffffffffffffff\r\nfew bytes",
       "Protocol: Invalid chunk size: ffffffffffffffffffffffff"},
      {kOk + "Content-Length: 9223372036854775807\r\n\r\nfew bytes",
       "Protocol: Received length doesn't match expected length. Wanted 9223372036854775807 "
       "got: 9"},
      {kOk + "Content-Length: 9_223_372_036_854_775_000\r\n\r\nfew bytes",
       "Protocol: Received length doesn't match expected length. Wanted 9223372036854775000 "
       "got: 9"},
      {kOk + "Content-Length: 9223372036854775808\r\n\r\nfew bytes",
       "InvalidValue: Parsed integer outside of valid range"},
  };
  for (const auto& c : cases) {
    expectBothWays({{c.bytes, 0, Then::Close}}, c.outcome);
  }
}

using testing_support::kAddressSanitizer;

// The real binary under a tight address-space limit: reserving anything near the announced
// sizes would end the run with "out of memory" instead of the failure report.
TEST(HostileServer, HugeAnnouncementsFitInATightAddressSpace) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer maps far more than any address-space limit allows";
  }
  const std::string tail(200'000, 'z');
  struct {
    std::string bytes;
    std::string last_line;
  } cases[] = {
      {kOk + "Content-Length: 9223372036854775807\r\n\r\n" + tail,
       "Error: unhandled exception: Received length doesn't match expected length. Wanted "
       "9223372036854775807 got: 200000 [Protocol]"},
      {kOk + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n" + tail,
       "Error: unhandled exception: Server terminated connection prematurely [Protocol]"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{c.bytes, 0, Then::Close}});
    testing_support::ProcessOptions options;
    // 64 MiB: the tool with its TLS library needs a fraction of that.
    options.argv = {"/bin/sh", "-c", "ulimit -v 65536 && exec \"$0\"", SCRAP_BINARY};
    options.input = server.url("/") + "\n";
    const auto result = testing_support::runProcess(options);
    EXPECT_EQ(1, result.exit_code) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n" + c.last_line + "\n")) << result.err;
  }
}

TEST(HostileServer, HeaderLinesAtTheLengthLimit) {
  // A line is cut after 1,000,001 bytes; what is left of it counts as the next line.
  auto line = [](std::size_t length) { return "X-Big: " + std::string(length - 7, 'v') + "\r\n"; };
  const std::string rest = "Content-Length: 2\r\n\r\nok";
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {kOk + line(1'000'000) + rest, "body: ok"},
      // The empty rest of the cut line ends the headers: the next lines are the body.
      {kOk + line(1'000'001) + rest, "body: " + rest},
      {kOk + line(1'000'002) + rest, "Protocol: invalid headers"},
  };
  for (const auto& c : cases) {
    expectWholeAndSplit(c.bytes, c.outcome);
  }
}

TEST(HostileServer, TenThousandDistinctHeadersAndOneMore) {
  std::string headers;
  for (int i = 0; i < 9'999; ++i) {
    headers += "X-" + std::to_string(i) + ": v\r\n";
  }
  expectWholeAndSplit(counted("fits", headers), "body: fits");
  expectWholeAndSplit(counted("refused", headers + "X-Last: v\r\n"), "Protocol: too many headers");
}

TEST(HostileServer, NulAndLoneCrInsideHeaderLines) {
  using namespace std::string_literals;
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      // NUL is an ordinary byte: it stays in names, values and the status text.
      {kOk + "X-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s, "body: ok"},
      {kOk + "Content-Length: 2\0\r\n\r\nok"s, "InvalidValue: invalid integer: 2\0"s},
      {kOk + "Content\0Length: 1\r\n\r\nto the close"s, "body: to the close"},
      {"HTTP/1.1 404 Not\0Found\r\nContent-Length: 0\r\n\r\n"s, "HttpStatus: 404 Not\0Found"s},
      // A CR alone ends the line, so what follows it is a line of its own.
      {kOk + "X-A: a\rContent-Length: 2\r\n\r\nok", "body: ok"},
      {kOk + "X-A: a\rb\r\n\r\nok", "Protocol: invalid headers"},
      {"HTTP/1.1 200 OK\rContent-Length: 2\r\rok", "body: ok"},
      {kOk + "Content-Length: 2\r\n\rok", "body: ok"},
  };
  for (const auto& c : cases) {
    expectBothWays({{c.bytes, 0, Then::Close}}, c.outcome);
  }
}

TEST(HostileServer, HundredThousandTinyChunks) {
  std::string body = kOk + "Transfer-Encoding: chunked\r\n\r\n";
  std::string expected;
  for (int i = 0; i < 100'000; ++i) {
    const char byte = static_cast<char>('a' + i % 26);
    body += "1\r\n";
    body += byte;
    body += "\r\n";
    expected += byte;
  }
  body += "0\r\n\r\n";
  expectWholeAndSplit(body, "body: " + expected);
}

// A redirect that points at itself: five are followed, the sixth response is the page.
TEST(HostileServer, RedirectLoopEndsAfterFiveFollowed) {
  for (std::size_t piece : {0, 1}) {
    std::vector<ScriptedReply> replies;
    for (int i = 1; i <= 8; ++i) {
      const std::string page =
          "<html><body><div><a href=\"hop" + std::to_string(i) + "\">x</a></div></body></html>";
      replies.push_back(
          {httpReply("HTTP/1.1 302 Found",
                     {"Location: /loop", "Content-Length: " + std::to_string(page.size())}, page),
           piece});
    }
    ScriptedServer server(replies);
    const std::string url = server.url("/loop");
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("\nvalue: hop6\n")) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("hop7")) << result.out;
    EXPECT_EQ(6u, server.requests().size());
  }
}

}  // namespace
