// The client against real peers on loopback: the scripted raw-bytes server for exact protocol
// cases, nginx for keep-alive, counted and chunked bodies and redirects, and Python's
// http.server for HTTP/1.0 bodies read to the close.

#include "page/http/http_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/failure_text.hpp"
#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_loaded.hpp"
#include "page/net/tcp.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::httpReply;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using Then = ScriptedReply::Then;

// The bytes a fetch must send, in full, so an added, missing or reordered header fails a test. The
// host comes as text because the client repeats the port as the URL spells it: a URL with port
// 08080 needs a Host ending in :08080, and a URL without a port needs a Host without one.
std::string request(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-httpclient/1.0\r\n\r\n";
}

std::string hostOf(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// Kind identifier and message of the failure `fetch` raises, or the body it returns.
std::string outcome(page::HttpClient& client, const std::string& url) {
  // The prefix keeps a returned page apart from a failure text: an empty page gives "body: ",
  // while a raised failure leaves this string empty and its own text is returned.
  std::string body;
  const std::string failure =
      testing_support::failureOf([&] { body = "body: " + client.fetch(url); });
  return failure == testing_support::kNoFailure ? body : failure;
}

// Gives the reply a length that matches its body, so the client knows where it ends without
// waiting for a close and can use the connection again.
std::string counted(const std::string& status, const std::string& body,
                    std::vector<std::string> headers = {}) {
  // The vector is this function's own copy; the length goes after the caller's lines.
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return httpReply("HTTP/1.1 " + status, headers, body);
}

TEST(HttpClient, SendsExactlyTheRequestLines) {
  // The server gives out its replies in order, one per request, whichever connection the request
  // comes on. Here the two requests come on two connections.
  ScriptedServer server({{counted("200 OK", "one")}, {counted("200 OK", "two")}});
  page::HttpClient client;
  // The fragment is cut off before sending: the expected target below is /a?b, without #c.
  EXPECT_EQ("body: one", outcome(client, server.url("/a?b#c")));
  // Path and query go out byte for byte but for spaces, which are encoded; user information
  // is never sent; the port is sent as written.
  const std::string odd =
      "http://user:pw@127.0.0.1:0" + std::to_string(server.port()) + "/%7e x/?q=a b&c";
  EXPECT_EQ("body: two", outcome(client, odd));
  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(request("/a?b", hostOf(server)), requests[0].bytes);
  EXPECT_EQ(request("/%7e%20x/?q=a%20b&c", "127.0.0.1:0" + std::to_string(server.port())),
            requests[1].bytes);
  // Port texts differ ("0PORT" against "PORT"), so the second request opened a new
  // connection.
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

// The scheme changes neither the protocol nor the request: an ftp URL is sent the same HTTP lines.
// The brackets of the IPv6 literal must stay in the Host header, where they part the address from
// the port.
TEST(HttpClient, OtherSchemesAndIpv6LiteralsAreFetchedOverTcp) {
  ScriptedServer server({{counted("200 OK", "ftp page")}}, /*ipv6=*/true);
  page::HttpClient client;
  const std::string url = "ftp://[::1]:" + std::to_string(server.port()) + "/f";
  EXPECT_EQ("body: ftp page", outcome(client, url));
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(request("/f", "[::1]:" + std::to_string(server.port())), server.requests()[0].bytes);
}

TEST(HttpClient, RefusesBadUrlsBeforeConnecting) {
  ScriptedServer server({});
  const std::string port = std::to_string(server.port());
  struct {
    std::string url;
    std::string outcome;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/\n",
       "Assertion: url shouldn't contain any newline characters"},
      {"http://127.0.0.1:" + port + "/\rx",
       "Assertion: url shouldn't contain any newline characters"},
      {"example.com/x", "InvalidValue: No uri scheme supplied."},
      {"localhost/index.html", "InvalidValue: No uri scheme supplied."},
      {"//127.0.0.1:" + port + "/", "InvalidValue: No uri scheme supplied."},
      {"http://127.0.0.1:8o/", "InvalidValue: invalid integer: 8o"},
      {"http://127.0.0.1:65536/", "InvalidValue: port outside 0 to 65535: 65536"},
      // A port is digits alone: no sign, no underscore, no space, however the integer rule
      // reads them.
      {"http://127.0.0.1:-1/", "InvalidValue: invalid integer: -1"},
      {"http://127.0.0.1:+" + port + "/", "InvalidValue: invalid integer: +" + port},
      {"http://127.0.0.1:" + port.substr(0, 1) + "_" + port.substr(1) + "/",
       "InvalidValue: invalid integer: " + port.substr(0, 1) + "_" + port.substr(1)},
      {"http://127.0.0.1:" + port + "_/", "InvalidValue: invalid integer: " + port + "_"},
      {"http://127.0.0.1: " + port + "/", "InvalidValue: invalid integer:  " + port},
      {"http://127.0.0.1:0x50/", "InvalidValue: invalid integer: 0x50"},
      // Port 0 is in range; nothing listens there.
      {"http://127.0.0.1:0/", "System: Connection refused"},
      {"http://127.0.0.1:99999999999999999999/",
       "InvalidValue: Parsed integer outside of valid range"},
  };
  page::HttpClient client;
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome, outcome(client, c.url)) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, FinalStatusDecidesTheResult) {
  struct {
    std::string reply;
    std::string outcome;
  } cases[] = {
      {counted("404 Not Found", "gone"), "HttpStatus: 404 Not Found"},
      {counted("400 Bad Request", ""), "HttpStatus: 400 Bad Request"},
      {counted("599  odd  text ", "x"), "HttpStatus: 599  odd  text "},
      {counted("399 Fine", "kept"), "body: kept"},
      {counted("600 Beyond", "x"), "Protocol: invalid status code, `600 Beyond`"},
      {httpReply("HTTP/1.1 204 No Content", {"Content-Length: 4"}, "xxxx"), "body: "},
      {httpReply("HTTP/1.1 304 Not Modified", {"Content-Length: 4"}, "xxxx"), "body: "},
      // Only 204 and 304 have no body.
      {counted("200 OK", "ok"), "body: ok"},
      {counted("201 Created", "made"), "body: made"},
      {counted("203 Non-Authoritative Information", "copied"), "body: copied"},
      {counted("205 Reset Content", "reset"), "body: reset"},
      {counted("000 x", "zero"), "Protocol: invalid status code, `000 x`"},
      {counted("099 x", "low"), "Protocol: invalid status code, `099 x`"},
      {counted("200 OK", std::string("\0\xff\r\n<p>", 7)), std::string("body: \0\xff\r\n<p>", 13)},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{c.reply}});
    page::HttpClient client;
    EXPECT_EQ(c.outcome, outcome(client, server.url("/"))) << c.reply;
  }
}

TEST(HttpClient, FollowsRedirectsReusingTheConnection) {
  // Built before the redirecting server, because its port is part of the third Location there.
  ScriptedServer other({{counted("200 OK", "final page")}});
  // The first redirect has a body of its own, which must be read to its end before the connection
  // can carry the next request. The second has two Location headers, of which the first counts.
  ScriptedServer server({
      {counted("301 Moved", "moved body", {"Location: next?x=1#frag"})},
      {counted("302 Found", "", {"Location: /deeper/", "Location: /ignored"})},
      {counted("303 See Other", "", {"Location: " + other.url("/there")})},
  });
  page::HttpClient client;
  EXPECT_EQ("body: final page", outcome(client, server.url("/dir/start")));
  const auto requests = server.requests();
  ASSERT_EQ(3u, requests.size());
  // A relative path is taken from the current directory.
  EXPECT_EQ(request("/dir/next?x=1", hostOf(server)), requests[1].bytes);
  // A path starting with a slash replaces the whole path, so /dir/ is gone.
  EXPECT_EQ(request("/deeper/", hostOf(server)), requests[2].bytes);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
  // The last hop goes to another port and so to the other server; that is why the first one saw
  // three requests and not four.
  ASSERT_EQ(1u, other.requests().size());
  EXPECT_EQ(request("/there", hostOf(other)), other.requests()[0].bytes);
}

TEST(HttpClient, ClosedConnectionsAreNotReused) {
  // The first reply has a length but announces the close. The second has neither length nor
  // chunks, so only the close can end its body, and the connection is used up by reading it. Both
  // ways the next request needs a new one.
  ScriptedServer server({
      {counted("307 Temporary", "", {"Location: /b", "Connection: close"}), 0, Then::Close},
      {httpReply("HTTP/1.1 308 Permanent", {"Location: /c"}, "read to close"), 0, Then::Close},
      {counted("200 OK", "done")},
  });
  page::HttpClient client;
  EXPECT_EQ("body: done", outcome(client, server.url("/a")));
  const auto requests = server.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

TEST(HttpClient, SixthResponseIsFinalEvenWhenItRedirects) {
  std::vector<ScriptedReply> replies;
  // Reply i points to /ri, so the fetch goes from /r0, answered by page 1, up to /r5, answered by
  // page 6. The seventh reply is there so that one redirect too many would be answered and show up
  // as page 7.
  for (int i = 1; i <= 7; ++i) {
    replies.push_back(
        {counted("302 Found", "page " + std::to_string(i), {"Location: /r" + std::to_string(i)})});
  }
  ScriptedServer server(replies);
  page::HttpClient client;
  EXPECT_EQ("body: page 6", outcome(client, server.url("/r0")));
  // The first request and five followed redirects.
  EXPECT_EQ(6u, server.requests().size());
}

TEST(HttpClient, RedirectFailures) {
  struct {
    std::string reply;
    std::string outcome;
  } cases[] = {
      {counted("302 Found", ""), "Protocol: location header expected"},
      {counted("301 Moved", "", {"Location:   "}), "Protocol: location header expected"},
      // A fragment alone is taken as a URL of its own, and has no scheme.
      {counted("302 Found", "", {"Location: #top"}), "InvalidValue: No uri scheme supplied."},
      // A redirect's status is not a failure; the final 404 is.
      {counted("302 Found", "", {"Location: /missing"}), "HttpStatus: 404 Not Found"},
      // A Location's port is digits alone, as a typed one.
      {counted("302 Found", "", {"Location: http://127.0.0.1:+45965/x"}),
       "InvalidValue: invalid integer: +45965"},
      {counted("302 Found", "", {"Location: http://127.0.0.1:3_8629/x"}),
       "InvalidValue: invalid integer: 3_8629"},
      {counted("302 Found", "", {"Location: //127.0.0.1:-0/x"}),
       "InvalidValue: invalid integer: -0"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{c.reply}, {counted("404 Not Found", "")}});
    page::HttpClient client;
    EXPECT_EQ(c.outcome, outcome(client, server.url("/"))) << c.reply;
  }
}

// Line ends, chunk sizes and the blank line after the headers each arrive in pieces here, so the
// reader has to join them. The chunk extension ;x=y is passed over, and the chunks of 4 and 3
// bytes make up the seven letters.
TEST(HttpClient, ReadsRepliesSplitIntoSingleBytes) {
  const std::string chunked = httpReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                        "4;x=y\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
  const std::string to_close = httpReply("HTTP/1.1 200 OK", {}, "until the end");
  // The number after the bytes sets the size of the pieces sent; 0, used elsewhere, asks for no
  // splitting. The reply without a length comes last because it has to end with a close.
  ScriptedServer server({{chunked, 1}, {to_close, 1, Then::Close}});
  page::HttpClient client;
  EXPECT_EQ("body: abcdefg", outcome(client, server.url("/")));
  EXPECT_EQ("body: until the end", outcome(client, server.url("/")));
  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  // The client keeps its connection between calls of fetch, not only between redirects. That works
  // because the first body was read through its last chunk.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

// The message depends on how far the response got: before the headers are complete, after them but
// with no body byte, inside a counted body, or inside a chunk.
TEST(HttpClient, PeerClosingOrResettingEarly) {
  // Announces 100 bytes; the rows then send none or ten of them.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct {
    ScriptedReply reply;
    std::string outcome;
  } cases[] = {
      {{"", 0, Then::Close}, "Protocol: Connection was closed before full request has been made"},
      {{"", 0, Then::Reset}, "Protocol: Connection was closed before full request has been made"},
      {{"HTTP/1.1 200 OK\r\nX: y\r\n", 0, Then::Close},
       "Protocol: Connection was closed before full request has been made"},
      {{head, 0, Then::Close}, "Protocol: Got disconnected while trying to read body."},
      {{head + "0123456789", 0, Then::Close},
       "Protocol: Received length doesn't match expected length. Wanted 100 got: 10"},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nabc", 0, Then::Close},
       "Protocol: Server terminated connection prematurely"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    page::HttpClient client;
    EXPECT_EQ(c.outcome, outcome(client, server.url("/"))) << c.reply.bytes;
  }
  // A reset mid-body may drop bytes already received; either way it reads as a closing.
  ScriptedServer server({{head + "0123456789", 0, Then::Reset}});
  page::HttpClient client;
  const std::string result = outcome(client, server.url("/"));
  // The count is left out of the expected text because it is not fixed how many of the ten bytes
  // outlive the reset. If none do, the failure is the one for a body that never began.
  EXPECT_TRUE(result.starts_with("Protocol: Received length doesn't match expected length.") ||
              result == "Protocol: Got disconnected while trying to read body.")
      << result;
}

TEST(HttpClient, LargeBodiesAndHugeAnnouncements) {
  // The last byte differs from the rest, so the comparison also shows whether the end of the body
  // is in its place.
  std::string big(3'000'000, 'b');
  big[2'999'999] = 'e';
  // 10^15 announced, a little sent, then the close: the client must not try to allocate it.
  struct {
    // The chunk size 38d7ea4c68000 is the same 10^15 in hexadecimal. Both announcements are
    // followed by the five bytes of "short".
    std::string reply;
    std::string outcome;
  } cases[] = {
      {counted("200 OK", big), "body: " + big},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nshort",
       "Protocol: Received length doesn't match expected length. Wanted 1000000000000000 got: 5"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n38d7ea4c68000\r\nshort",
       "Protocol: Server terminated connection prematurely"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{c.reply, 0, Then::Close}});
    page::HttpClient client;
    // The label is cut because the first reply is three million bytes long.
    EXPECT_EQ(c.outcome, outcome(client, server.url("/"))) << c.reply.substr(0, 80);
  }
}

// Python's http.server, speaking HTTP/1.0 without a length: the body ends at the close.
class PythonServer {
 public:
  // Starts python3 as a child and waits until it reports its port over a pipe. The script binds
  // port 0, so the system picks a free one, and prints it only once the socket is listening; a
  // client can connect as soon as this constructor returns.
  PythonServer() {
    int out[2];
    if (::pipe(out) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // The request path is written into the page, so a test sees what was asked for. The print must
    // be flushed, since output to a pipe is buffered and serve_forever would keep the port from
    // ever arriving. The empty log_message keeps request lines out of the test output.
    static const char* kScript =
        "import http.server, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Type', 'text/html')\n"
        "        self.end_headers()\n"
        "        self.wfile.write(b'<p>' + self.path.encode() + b'</p>' + b'z' * 300000)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    // Read before the fork, because in the child getpid would give the child's own number.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    // In the child, the pipe's write end becomes standard output, where the script prints. If
    // python3 cannot be started, the child exits with 127 and the parent reads the end of the pipe
    // instead of a port.
    if (pid_ == 0) {
      testing_support::dieWithParent(parent);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", "-c", kScript, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Ends at the newline or at the end of the pipe. The end can only be seen because the parent
    // has closed its own write end above; with that still open, a child that died early would
    // leave this read waiting.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    ::close(out[0]);
    // Port 0 tells the test that no port came.
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  // The script serves without end, so it is killed, and the wait collects the child so that no
  // zombie stays behind.
  ~PythonServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The first body ends with its connection, so the second fetch by the same client has to open
// another.
TEST(HttpClient, Http10BodyIsReadToTheClose) {
  PythonServer python;
  ASSERT_NE(0, python.port()) << "python3 did not start";
  page::HttpClient client;
  const std::string base = "http://127.0.0.1:" + std::to_string(python.port());
  EXPECT_EQ("body: <p>/one?a=b</p>" + std::string(300000, 'z'), outcome(client, base + "/one?a=b"));
  EXPECT_EQ("body: <p>/two</p>" + std::string(300000, 'z'), outcome(client, base + "/two"));
}

TEST(HttpClient, AgainstNginx) {
  SKIP_WITHOUT_NGINX();
  testing_support::TempDir root;
  std::string big(5'000'000, 'n');
  // Different first and last bytes show a body that has lost or shifted an end.
  big[0] = '<';
  big[4'999'999] = '>';
  root.write("index.html", "<p>index</p>");
  root.write("big.bin", big);
  root.write("page.html", "<p>ssi page</p>");
  // The way from /old is /hop, then the relative index.html, which resolves to /index.html: three
  // requests for one fetch.
  auto nginx = testing_support::Nginx::start(root.path(),
                                             "    location = /old { return 301 /hop; }\n"
                                             "    location = /hop { return 302 index.html; }\n"
                                             "    location = /loop { return 302 /loop; }\n"
                                             "    location /ssi/ { ssi on; ssi_types *; alias " +
                                                 root.path() + "/; }\n");
  page::HttpClient client;
  EXPECT_EQ("body: <p>index</p>", outcome(client, nginx->url("/old")));
  EXPECT_EQ("body: " + big, outcome(client, nginx->url("/big.bin")));
  // Without a known length nginx frames the body in chunks.
  EXPECT_EQ("body: <p>ssi page</p>", outcome(client, nginx->url("/ssi/page.html")));
  EXPECT_EQ("HttpStatus: 404 Not Found", outcome(client, nginx->url("/absent")));
  // The sixth answer is a redirect too, and its body is the page.
  const std::string loop = outcome(client, nginx->url("/loop"));
  // The page is nginx's own short text for a 302, so it is recognised by its opening tag and the
  // status in it, not compared whole.
  EXPECT_TRUE(loop.starts_with("body: <html>")) << loop;
  EXPECT_NE(std::string::npos, loop.find("302 Found")) << loop;
}

// A replaced opener is asked for every connection, with the host and port of the URL (the
// scheme's port when none is written), and its failure is the fetch's.
TEST(HttpClient, OpensEachConnectionThroughTheGivenOpener) {
  // Names under .invalid do not resolve, so the fetch can only land if the opener's connection is
  // used and the client looks up nothing itself.
  const std::string hop = "http://second.invalid:8081/next";
  ScriptedServer server({{counted("302 Found", "", {"Location: " + hop, "Connection: close"})},
                         {counted("200 OK", "landed")}});
  std::vector<std::string> opened;
  // Every host leads to the one scripted server. The list is captured by reference and is declared
  // before the client, so it outlives the opener.
  page::HttpClient client([&](const std::string& host, std::uint16_t port) {
    opened.push_back(host + " " + std::to_string(port));
    return page::connectTcp("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  });
  EXPECT_EQ("body: landed", outcome(client, "http://first.invalid/start"));
  EXPECT_EQ((std::vector<std::string>{"first.invalid 80", "second.invalid 8081"}), opened);
  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  // The Host header keeps the URL's name, not the address really connected to, and has no port
  // where the URL wrote none.
  EXPECT_EQ(request("/start", "first.invalid"), requests[0].bytes);
  EXPECT_EQ(request("/next", "second.invalid:8081"), requests[1].bytes);

  // The return type is spelled out because the body has no return statement: raiseSocketError
  // leaves by raising, and without it the lambda would count as returning void.
  page::HttpClient refused([](const std::string&, std::uint16_t) -> page::Socket {
    page::raiseSocketError(ECONNREFUSED);
  });
  EXPECT_EQ("System: Connection refused", outcome(refused, "http://127.0.0.1:1/"));
}

}  // namespace
