// Hostile servers on loopback: resets at every stage of a response, sizes that lie, lines and
// header counts at their limits, odd bytes inside header lines, a flood of tiny chunks, a
// redirect loop, bytes left over on a kept connection, a head ending in a lone CR, a host
// holding a NUL, and framing, status lines, bare CRs and Locations that other readers take
// otherwise. Every reply is sent whole and again one byte per write (the big ones one byte
// per read), and both must end the same way.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "helpers/address_space.hpp"
#include "helpers/byte_transport.hpp"
#include "helpers/expected_run.hpp"
#include "helpers/failure_text.hpp"
#include "helpers/process.hpp"
#include "helpers/response_cases.hpp"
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
const std::string kGoodPage = R"(<html><div><a href="GOOD">x</a></div></html>)";
const std::string kEvilPage = R"(<html><div><a href="EVIL">x</a></div></html>)";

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
  const std::string reset = "System: Connection reset by peer";
  struct {
    std::string bytes;
    std::string outcome;
    Then then = Then::Reset;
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
      // A body read to the close may have been cut by the reset: only a FIN ends it.
      {kOk + "\r\n", reset},
      {kOk + "\r\nfirst", reset},
      {kOk + "Connection: close\r\n\r\nfirst", reset},
      {"HTTP/1.0 200 OK\r\n\r\nfirst", reset},
      {kOk + "\r\nfirst", "body: first", Then::Close},
      {kOk + "\r\n", "body: ", Then::Close},
  };
  for (const auto& c : cases) {
    expectBothWays({{c.bytes, 0, c.then}}, c.outcome);
  }
}

// Announced sizes far beyond what follows must fail once the bytes run out, without the
// client ever reserving the announced size; sizes that are missing or negative fail at once.
TEST(HostileServer, SizesThatLie) {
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
       "InvalidValue: invalid integer: 9_223_372_036_854_775_000"},
      {kOk + "Content-Length: 9223372036854775808\r\n\r\nfew bytes",
       "InvalidValue: Parsed integer outside of valid range"},
      // No size at all is no size of 0: the body goes on after such a line.
      {chunked + "6\r\n<html>\r\n\r\n5\r\nfirst\r\n0\r\n\r\n", "Protocol: Invalid chunk size: "},
      {chunked + "6\r\n<html>\r\n;x\r\n5\r\nfirst\r\n0\r\n\r\n",
       "Protocol: Invalid chunk size: ;x"},
      {kOk + "Content-Length: -5\r\n\r\nfew bytes", "InvalidValue: invalid integer: -5"},
      {kOk + "Content-Length: -9223372036854775808\r\n\r\nfew bytes",
       "InvalidValue: invalid integer: -9223372036854775808"},
      {kOk + "Content-Length: +9\r\n\r\nfew bytes", "InvalidValue: invalid integer: +9"},
  };
  for (const auto& c : cases) {
    expectBothWays({{c.bytes, 0, Then::Close}}, c.outcome);
  }
}

using testing_support::kAddressSanitizer;

// The real binary under a tight address-space limit: reserving anything near the announced
// sizes, or holding a head at many times its size, would end the run with "out of memory"
// instead of the failure report or the page.
TEST(HostileServer, HugeAnnouncementsFitInATightAddressSpace) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer maps far more than any address-space limit allows";
  }
  const std::string tail(200'000, 'z');
  std::string repeated = kOk;
  while (repeated.size() < 16 * 1024 * 1024 - 100) {
    repeated += "X: a\r\n";
  }
  struct {
    std::string bytes;
    std::string last_line;  // empty: the run reads the page
  } cases[] = {
      {counted(kGoodPage, repeated.substr(kOk.size())), ""},
      {counted(kGoodPage, repeated.substr(kOk.size()) + repeated.substr(kOk.size())),
       "Error: unhandled exception: too many headers [Protocol]"},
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
    if (c.last_line.empty()) {
      EXPECT_EQ(0, result.exit_code) << result.err;
      EXPECT_EQ(testing_support::expectedOutput(options.input.substr(0, options.input.size() - 1),
                                                kGoodPage),
                result.out);
      continue;
    }
    EXPECT_EQ(1, result.exit_code) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n" + c.last_line + "\n")) << result.err;
  }
}

TEST(HostileServer, HeaderLinesAtTheLengthLimit) {
  // A server that reflects a value into a header can be made to send one longer than any
  // line may be: its tail must never become a header of its own, here a Location to a
  // second server. Lines up to 1,000,000 bytes read; a chunked body's trailer lines alike.
  ScriptedServer evil({{counted(kEvilPage)}});
  const std::string tail = "Location: " + evil.url("/evil") + "\r\n";
  auto line = [](std::size_t length) { return "X-Big: " + std::string(length - 7, 'v') + "\r\n"; };
  const std::string rest = "Content-Length: 2\r\n\r\nok";
  const std::string found = "HTTP/1.1 302 Found\r\n";
  const std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {kOk + line(1'000'000) + rest, "body: ok"},
      {"HTTP/1.1 200 " + std::string(1'000'000 - 13, 'k') + "\r\n" + rest, "body: ok"},
      {kOk + line(1'000'000) + line(1'000'000) + rest, "body: ok"},
      {kOk + line(1'000'001) + rest, "Protocol: invalid headers"},
      {kOk + line(1'000'002) + rest, "Protocol: invalid headers"},
      {"HTTP/1.1 200 " + std::string(1'000'001 - 13, 'k') + "\r\n" + rest,
       "Protocol: invalid headers"},
      {found + "Set-Cookie: " + std::string(1'000'001 - 12, 'v') + tail + rest,
       "Protocol: invalid headers"},
      {found + "Set-Cookie: " + std::string(2'000'002 - 12, 'v') + tail + rest,
       "Protocol: invalid headers"},
      {chunked + line(1'000'000) + "\r\n", "body: ok"},
      {chunked + line(1'000'001) + "\r\n", "Protocol: invalid headers"},
  };
  for (const auto& c : cases) {
    expectWholeAndSplit(c.bytes, c.outcome);
  }
  EXPECT_EQ("", trail(evil.requests()));
}

// Lines of up to 1,000 bytes ("X: vvv...") that make `head` exactly `total` bytes long once
// they and the empty line that ends it are added.
std::string headOf(std::string head, std::size_t total) {
  while (head.size() + 2 < total) {
    const std::size_t left = total - 2 - head.size();
    std::size_t line = std::min<std::size_t>(1'000, left);
    // Whatever is left after this line must make a line of its own, at least "X:" CR LF.
    if (left != line && left - line < 4) {
      line -= 4;
    }
    head += "X:" + std::string(line - 4, 'v') + "\r\n";
  }
  return head + "\r\n";
}

TEST(HostileServer, HeaderCountAndHeadSizeLimits) {
  std::string headers;
  for (int i = 0; i < 9'999; ++i) {
    headers += "X-" + std::to_string(i) + ": v\r\n";
  }
  expectWholeAndSplit(counted("fits", headers), "body: fits");
  expectWholeAndSplit(counted("refused", headers + "X-Last: v\r\n"), "Protocol: too many headers");

  // 16 MiB of head in all, line ends included, for the final head and its interim ones
  // together, and again for the trailers.
  constexpr std::size_t kMaxHead = 16 * 1024 * 1024;
  const std::string length = kOk + "Content-Length: 2\r\n";
  const std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  const std::string interim = headOf("HTTP/1.1 100 Continue\r\n", kMaxHead / 2);
  struct {
    std::string label;
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {"16 MiB", headOf(length, kMaxHead) + "ok", "body: ok"},
      {"one byte more", headOf(length, kMaxHead + 1) + "ok", "Protocol: too many headers"},
      {"one name repeated",
       [&] {
         std::string head = length;
         while (head.size() < kMaxHead) {
           head += "X: a\r\n";
         }
         return head + "\r\nok";
       }(),
       "Protocol: too many headers"},
      {"interim heads count", interim + headOf(length, kMaxHead / 2) + "ok", "body: ok"},
      {"interim heads count, one byte more", interim + headOf(length, kMaxHead / 2 + 1) + "ok",
       "Protocol: too many headers"},
      {"trailers", headOf(chunked, kMaxHead + chunked.size()), "body: ok"},
      {"trailers, one byte more", headOf(chunked, kMaxHead + chunked.size() + 1),
       "Protocol: too many headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectWholeAndSplit(c.bytes, c.outcome);
  }
}

TEST(HostileServer, NulAndLoneCrInsideHeaderLines) {
  using namespace std::string_literals;
  struct {
    std::string bytes;
    std::string outcome;
  } cases[] = {
      // NUL is an ordinary byte in values and the status text, and no byte of a name.
      {kOk + "X-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s, "body: ok"},
      {kOk + "Content-Length: 2\0\r\n\r\nok"s, "InvalidValue: invalid integer: 2\0"s},
      {kOk + "Content\0Length: 1\r\n\r\nto the close"s,
       "Protocol: invalid header name, `Content\0Length`"s},
      {"HTTP/1.1 404 Not\0Found\r\nContent-Length: 0\r\n\r\n"s, "HttpStatus: 404 Not\0Found"s},
      // A CR alone ends no line: what follows it must never become a line of its own.
      {kOk + "X-A: a\rContent-Length: 2\r\n\r\nok", "Protocol: bare CR in a response line"},
      {kOk + "X-A: a\rb\r\n\r\nok", "Protocol: bare CR in a response line"},
      {"HTTP/1.1 200 OK\rContent-Length: 2\r\rok", "Protocol: bare CR in a response line"},
      {kOk + "Content-Length: 2\r\n\rok", "Protocol: bare CR in a response line"},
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

std::string moved(const std::string& headers, const std::string& body = {}) {
  return "HTTP/1.1 301 Moved\r\nLocation: /next\r\n" + headers + "\r\n" + body;
}

// A redirect whose connection is kept, followed in the same write by bytes nobody asked for
// (a whole second response, or the rest of a body its length left out), or whose headers
// frame its body in two ways: the request for /next must go on a new connection, whose answer
// is the page. A clean redirect keeps its connection.
TEST(HostileServer, AConnectionIsKeptOnlyWhenNothingIsLeftOver) {
  const std::string evil = counted(kEvilPage);
  const std::string evil_length = "Content-Length: " + std::to_string(evil.size()) + "\r\n";
  struct {
    std::string label;
    std::string first_reply;
    std::string trail;
    Then then = Then::KeepOpen;
  } cases[] = {
      {"a whole response behind the redirect", moved("Content-Length: 0\r\n") + evil,
       "0 /start, 1 /next"},
      {"a length shorter than the body", moved("Content-Length: 5\r\n", "moved" + evil),
       "0 /start, 1 /next"},
      // Without a length the body runs to the close, keep-alive or not.
      {"keep-alive without a length", moved("Connection: keep-alive\r\n", evil),
       "0 /start, 1 /next", Then::Close},
      {"chunked beside a length",
       moved("Transfer-Encoding: chunked\r\n" + evil_length, "0\r\n\r\n" + evil),
       "0 /start, 1 /next"},
      {"length 0 with a page behind it", moved("Content-Length: 0\r\n", "<html>moved</html>"),
       "0 /start, 1 /next"},
      // Framing in two ways ends the connection even with nothing behind it.
      {"chunked beside a matching length",
       moved("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"),
       "0 /start, 1 /next"},
      // Connection options are a list, read without regard to case: close among them ends
      // the connection after the response.
      {"Close", moved("Content-Length: 0\r\nConnection: Close\r\n"), "0 /start, 1 /next"},
      {"keep-alive, Close", moved("Content-Length: 0\r\nConnection: keep-alive, Close\r\n"),
       "0 /start, 1 /next"},
      {"close in a later value",
       moved("Content-Length: 0\r\nConnection: x\r\nConnection: close\r\n"), "0 /start, 1 /next"},
      {"closed is no close", moved("Content-Length: 0\r\nConnection: closed, x\r\n"),
       "0 /start, 0 /next"},
      // Nothing left over, one framing: the connection stays.
      {"clean", moved("Content-Length: 0\r\n"), "0 /start, 0 /next"},
      {"the same length twice", moved("Content-Length: 0\r\nContent-Length: 0\r\n"),
       "0 /start, 0 /next"},
      {"chunked, nothing after", moved("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"),
       "0 /start, 0 /next"},
  };
  for (const auto& c : cases) {
    // Each reply goes in one write, so what follows the redirect is there when it is read.
    ScriptedServer server({{c.first_reply, 0, c.then}, {counted(kGoodPage)}});
    const std::string url = server.url("/start");
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ(0, result.exit_code) << c.label << "\n" << result.err;
    EXPECT_EQ(testing_support::expectedOutput(url, kGoodPage), result.out) << c.label;
    EXPECT_EQ(c.trail, trail(server.requests())) << c.label;
  }
}

// An HTTP/1.1 response without a length is read to the close whatever its Connection options
// say: the closing is the only end such a body has.
TEST(HostileServer, ABodyWithoutLengthRunsToTheCloseWhateverConnectionSays) {
  struct {
    std::string headers;
    std::string outcome;
  } cases[] = {
      {"Connection: Close\r\n", "body: second"},
      {"Connection: close, x\r\n", "body: second"},
      {"Connection: keep-alive, Close\r\n", "body: second"},
      {"Connection: x\r\nconnection: \tCLOSE \r\n", "body: second"},
      {"Connection: , \r\n", "body: second"},
      {"", "body: second"},
      {"Connection: keep-alive\r\n", "body: second"},
      {"Connection: x, closed\r\n", "body: second"},
  };
  for (const auto& c : cases) {
    expectBothWays({{kOk + c.headers + "\r\nsecond", 0, Then::Close}}, c.outcome);
  }
}

// How the real binary ended on `replies` (each sent in pieces of `piece` bytes, the last one
// followed by `then`): "page" when it printed the run of `page`, "other page:" and its value
// lines for any other page, else the last line of its report. `trail` gets the requests.
std::string toolEnding(const std::vector<std::string>& replies, Then then, std::size_t piece,
                       const std::string& page, std::string* trail = nullptr) {
  std::vector<ScriptedReply> script;
  for (const std::string& reply : replies) {
    script.push_back({reply, piece});
  }
  script.back().then = then;
  ScriptedServer server(script);
  const std::string url = server.url("/start");
  const auto result = testing_support::runTool(url + "\n");
  if (trail != nullptr) {
    *trail = testing_support::trail(server.requests());
  }
  if (result.exit_code == 0) {
    if (result.out == testing_support::expectedOutput(url, page)) {
      return "page";
    }
    std::string values = "other page:";
    for (std::size_t at = result.out.find("\nvalue: "); at != std::string::npos;
         at = result.out.find("\nvalue: ", at + 1)) {
      values += " " + result.out.substr(at + 8, result.out.find('\n', at + 1) - at - 8);
    }
    return values;
  }
  const std::string err =
      result.err.ends_with('\n') ? result.err.substr(0, result.err.size() - 1) : result.err;
  return "exit " + std::to_string(result.exit_code) + ": " + err.substr(err.rfind('\n') + 1);
}

std::string failed(const std::string& message, const std::string& kind = "Protocol") {
  return "exit 1: Error: unhandled exception: " + message + " [" + kind + "]";
}

// Replies that other readers take otherwise than a careless one would (the cases the response
// reader runs too): a 304 whose headers announce a body, Transfer-Encoding as a list, two
// lengths, lengths that are not digits alone, header names that are no tokens, bare CRs, odd
// status codes, a switch or a part nobody asked for, chunk data without its line end. Each
// must end in the page the server framed or in a failure naming the fault, never in a wait, a
// cut page or the framing read as text; split CR LF pairs (one byte per write) read as whole
// ones.
TEST(HostileServer, FramingAndLineFaultsEndInThePageOrAFailure) {
  for (const auto& c : testing_support::sharedResponseCases()) {
    std::string ending;
    std::string page;
    if (c.summary.starts_with("failure ")) {
      const std::size_t colon = c.summary.find(": ");
      ending = failed(c.summary.substr(colon + 2), c.summary.substr(8, colon - 8));
    } else {
      // "version|code|status|body": the run prints that of the body.
      std::size_t at = 0;
      for (int field = 0; field < 3; ++field) {
        at = c.summary.find('|', at) + 1;
      }
      ending = "page";
      page = c.summary.substr(at);
    }
    for (std::size_t piece : {0, 1}) {
      EXPECT_EQ(ending,
                toolEnding({c.bytes}, c.ends ? Then::Close : Then::KeepOpen, piece, page))
          << c.label << (piece == 0 ? ", whole" : ", byte by byte");
    }
  }
}

// A redirect whose Location names a scheme but no host would keep the page's host and change
// its scheme, or keep both and ignore the one named; a bare CR in a header of a redirect must
// not start a Location of its own. The page's own scheme before a relative path adds nothing.
TEST(HostileServer, RedirectsWithoutAHostOrWithABareCr) {
  ScriptedServer evil({{counted(kEvilPage)}});
  const std::string found = "HTTP/1.1 302 Found\r\n";
  struct {
    std::string label;
    std::string location_lines;
    std::string ending;
    std::string trail;
  } cases[] = {
      {"https:/next on an http page", "Location: https:/next\r\n",
       failed("location with a scheme but no host, `https:/next`"), "0 /start"},
      {"file:///etc/passwd", "Location: file:///etc/passwd\r\n",
       failed("location with a scheme but no host, `file:///etc/passwd`"), "0 /start"},
      {"ftp:next", "Location: ftp:next\r\n",
       failed("location with a scheme but no host, `ftp:next`"), "0 /start"},
      {"http:next on an http page", "Location: http:next\r\n", "page", "0 /start, 0 /next"},
      {"HTTP:/next on an http page", "Location: HTTP:/next\r\n", "page", "0 /start, 0 /next"},
      {"next", "Location: next\r\n", "page", "0 /start, 0 /next"},
      {"an injected Location after a bare CR",
       "Set-Cookie: a\rLocation: " + evil.url("/evil") + "\r\nLocation: /next\r\n",
       failed("bare CR in a response line"), "0 /start"},
      {"two lengths on a redirect", "Location: /next\r\nContent-Length: 7\r\n",
       failed("conflicting Content-Length values"), "0 /start"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1}) {
      std::string trail;
      EXPECT_EQ(c.ending, toolEnding({found + c.location_lines + "Content-Length: 0\r\n\r\n",
                                      counted(kGoodPage)},
                                     Then::KeepOpen, piece, kGoodPage, &trail))
          << c.label << (piece == 0 ? ", whole" : ", byte by byte");
      EXPECT_EQ(c.trail, trail) << c.label;
    }
  }
  EXPECT_EQ("", trail(evil.requests()));
}

// The request line of each request, without its line end.
std::string requestLines(const std::vector<testing_support::RecordedRequest>& requests) {
  std::string lines;
  for (const auto& request : requests) {
    lines += request.bytes.substr(0, request.bytes.find("\r\n")) + "\n";
  }
  return lines;
}

// A space or control byte in a typed URL or a Location would let the server decide what the
// next request line says: they go out percent-encoded, everything else byte for byte.
TEST(HostileServer, RequestLinesCarryNoRawSpaceOrControlByte) {
  using namespace std::string_literals;
  struct {
    std::string path;      // typed after the server's address
    std::string location;  // of a first reply that redirects, when not empty
    std::string lines;     // the request lines the server saw
  } cases[] = {
      {"/a b", "", "GET /a%20b HTTP/1.1\n"},
      {"/t\tx?q=\0&r=%20\x7f\x1f\x80~"s, "", "GET /t%09x?q=%00&r=%20%7F%1F\x80~ HTTP/1.1\n"},
      {"/%20already%zz", "", "GET /%20already%zz HTTP/1.1\n"},
      {"/start", "/a b HTTP/1.0", "GET /start HTTP/1.1\nGET /a%20b%20HTTP/1.0 HTTP/1.1\n"},
      {"/start", "/t\tx?\0"s, "GET /start HTTP/1.1\nGET /t%09x?%00 HTTP/1.1\n"s},
      {"/start", "/%20x", "GET /start HTTP/1.1\nGET /%20x HTTP/1.1\n"},
  };
  for (const auto& c : cases) {
    std::vector<ScriptedReply> replies;
    if (!c.location.empty()) {
      replies.push_back(
          {httpReply("HTTP/1.1 301 Moved", {"Location: " + c.location, "Content-Length: 0"})});
    }
    replies.push_back({counted(kGoodPage)});
    ScriptedServer server(replies);
    const std::string url = server.url(c.path);
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ(0, result.exit_code) << c.path << c.location << "\n" << result.err;
    EXPECT_EQ(testing_support::expectedOutput(url, kGoodPage), result.out) << c.path << c.location;
    EXPECT_EQ(c.lines, requestLines(server.requests())) << c.path << c.location;
  }
}

// The request on `fd` up to its empty line, its target only; empty when the peer closed or
// nothing came within kPatienceMs.
std::string readTarget(int fd) {
  std::string request;
  char chunk[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return {};
    }
    request.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t target = request.find(' ') + 1;
  return request.substr(target, request.find(' ', target) - target);
}

void sendText(int fd, const std::string& text) {
  ASSERT_EQ(static_cast<ssize_t>(text.size()), ::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

// A head that ends with a lone CR on a connection the server keeps open is complete: the tool
// does not wait for the byte after the CR. The server waits (up to kPatienceMs) for what the
// tool does next, and notes whether it came without more bytes sent.
TEST(HostileServer, AHeadEndedByALoneCrIsCompleteAtIt) {
  {
    bool closed_by_tool = false;
    std::string url;
    testing_support::ProcessResult result;
    {
      auto server = ScriptedServer::onConnection([&](int fd) {
        readTarget(fd);
        sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r");
        char byte;
        closed_by_tool = ::recv(fd, &byte, 1, 0) == 0;
      });
      url = server.url("/");
      result = testing_support::runTool(url + "\n");
    }
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ(testing_support::expectedOutput(url, ""), result.out);
    EXPECT_TRUE(closed_by_tool);
  }
  {
    // The LF of the redirect's last line end comes only with the next response, on the same
    // connection: it is dropped there as part of that line end.
    std::string targets;
    bool asked_at_once = false;
    std::string url;
    testing_support::ProcessResult result;
    {
      auto server = ScriptedServer::onConnection([&](int fd) {
        targets = readTarget(fd);
        sendText(fd, "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r");
        std::string next = readTarget(fd);
        asked_at_once = !next.empty();
        sendText(fd, "\n" + counted(kGoodPage));
        if (next.empty()) {
          next = readTarget(fd);
        }
        targets += " " + next;
        char byte;
        ::recv(fd, &byte, 1, 0);
      });
      url = server.url("/start");
      result = testing_support::runTool(url + "\n");
    }
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ(testing_support::expectedOutput(url, kGoodPage), result.out);
    EXPECT_EQ("/start /next", targets);
    EXPECT_TRUE(asked_at_once);
  }
}

// The resolver reads a host name up to a NUL; the Host line carries all of it. Such a host is
// no name at all and must not reach the server the shorter name would.
TEST(HostileServer, AHostHoldingANulIsUnknown) {
  using namespace std::string_literals;
  for (const std::string& host : {"127.0.0.1\0x"s, "localhost\0.example"s}) {
    ScriptedServer server({{counted(kGoodPage)}});
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/p";
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out);
    EXPECT_TRUE(result.err.ends_with(
        "\nError: unhandled exception: Additional info: Name or service not known [System]\n"))
        << result.err;
    EXPECT_EQ(0, server.connections());
  }
}

// A body read to the close grows its buffer at most twofold: 1.1 GB reads under a 3 GB
// address-space limit. The server makes the page as it sends it.
TEST(HostileServer, ABodyReadToTheCloseFitsInTwiceItsSize) {
  if (!testing_support::kWideAddressSpace) {
    GTEST_SKIP() << "the body's block grows from 1 GiB to 2 GiB, both held at once, and a 32-bit "
                    "process has no room for that beside the program";
  }
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer maps far more than any address-space limit allows";
  }
  const std::string start = R"(<html><div><a href="first">x</a></div><p>)";
  constexpr std::size_t kFiller = 1'100'000'000;
  auto server = ScriptedServer::onConnection([&](int fd) {
    readTarget(fd);
    const std::string head = kOk + "\r\n" + start;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      return;
    }
    const std::string block(1 << 20, 'x');
    for (std::size_t sent = 0; sent < kFiller;) {
      const std::size_t size = std::min(block.size(), kFiller - sent);
      const ssize_t n = ::send(fd, block.data(), size, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  });
  testing_support::ProcessOptions options;
  options.argv = {"/usr/bin/prlimit", "--as=3000000000", "--", SCRAP_BINARY};
  options.input = server.url("/") + "\n";
  const auto result = testing_support::runProcess(options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  // The filler is text outside every rule's context: the output is that of a small page.
  EXPECT_EQ(testing_support::expectedOutput(server.url("/"), start + "x"), result.out);
}

}  // namespace
