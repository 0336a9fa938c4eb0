// The client against the scripted raw-bytes server, for what real servers do between and
// around responses: HTTP/1.0 connections that end after one answer, kept connections that the
// server drops, trailers after the last chunk, interim responses, and relative Locations.
// Each case shows which connection every request went out on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/failure_text.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/tls_loaded.hpp"
#include "page/http/http_client.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/url.hpp"
#include "page/net/tcp.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::httpReply;
using testing_support::ScriptedReply;
using testing_support::ScriptedServer;
using Then = ScriptedReply::Then;

// Each call has a client of its own, so no connection is left over from an earlier call and the
// first request of a case goes out on connection 0.
std::string outcome(const std::string& url) {
  page::HttpClient client;
  std::string body;
  const std::string failure =
      testing_support::failureOf([&] { body = "body: " + client.fetch(url); });
  return failure == testing_support::kNoFailure ? body : failure;
}

// Each request as the connection it came on and its target: "0 /a, 0 /b, 1 /b".
std::string trail(const ScriptedServer& server) {
  std::string text;
  for (const auto& request : server.requests()) {
    // The target lies between the first two spaces. In "GET /a HTTP/1.1" it starts at 4, the next
    // space is at 6, and the two bytes between are /a.
    const std::size_t target = request.bytes.find(' ') + 1;
    text += (text.empty() ? "" : ", ") + std::to_string(request.connection) + " " +
            request.bytes.substr(target, request.bytes.find(' ', target) - target);
  }
  return text;
}

// The reply can be read to its end without a close, and the server leaves the connection open
// unless told otherwise. A new connection number in the trail is then the client's own choice.
ScriptedReply counted(const std::string& status_line, const std::string& body,
                      std::vector<std::string> headers = {}, Then then = Then::KeepOpen) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return {httpReply(status_line, headers, body), 0, then};
}

// The body is empty but still counted, so a redirect leaves nothing unread before the next
// request.
ScriptedReply redirect(const std::string& status_line, const std::string& location,
                       std::vector<std::string> headers = {}, Then then = Then::KeepOpen) {
  headers.push_back("Location: " + location);
  return counted(status_line, "", std::move(headers), then);
}

// One fetch against one scripted server. The replies are used up in order across all connections,
// and trail is compared with what the function of that name gives, so it fixes both the number of
// requests and the connection each came on.
struct Case {
  std::string name;
  std::vector<ScriptedReply> replies;
  std::string outcome;
  std::string trail;
};

void expectCases(const std::vector<Case>& cases, const std::string& path = "/a") {
  for (const auto& c : cases) {
    // A new server for each case starts the connection numbers at 0 again and drops replies the
    // last case left unused.
    ScriptedServer server(c.replies);
    // The fetch must come before the trail is read, since the trail lists the requests the server
    // has received by then.
    EXPECT_EQ(c.outcome, outcome(server.url(path))) << c.name;
    EXPECT_EQ(c.trail, trail(server)) << c.name;
  }
}

// The two versions have opposite defaults: HTTP/1.0 ends the connection unless keep-alive is among
// the options, HTTP/1.1 keeps it unless close is. The option is found in any case and within a
// comma-separated list, as in "TE, Keep-Alive". In the trail, 0 followed by 1 means that the
// client gave the connection up, and 0 twice that it used it again.
TEST(HttpExchange, Http10KeepsItsConnectionOnlyWhenItSaysKeepAlive) {
  // The server leaves every connection open: only the client decides.
  expectCases({
      {"no Connection header",
       {redirect("HTTP/1.0 301 Moved Permanently", "/sub/"), counted("HTTP/1.0 200 OK", "page")},
       "body: page",
       "0 /a, 1 /sub/"},
      {"keep-alive",
       {redirect("HTTP/1.0 301 Moved Permanently", "/sub/", {"Connection: keep-alive"}),
        counted("HTTP/1.0 200 OK", "page")},
       "body: page",
       "0 /a, 0 /sub/"},
      {"Keep-Alive among other tokens",
       {redirect("HTTP/1.0 302 Found", "/sub/", {"Connection: TE, Keep-Alive"}),
        counted("HTTP/1.0 200 OK", "page")},
       "body: page",
       "0 /a, 0 /sub/"},
      {"Connection: close on HTTP/1.0",
       {redirect("HTTP/1.0 302 Found", "/sub/", {"Connection: Close"}),
        counted("HTTP/1.0 200 OK", "page")},
       "body: page",
       "0 /a, 1 /sub/"},
      // As a directory listing server answers: a redirect, the close, then a page read to
      // the close.
      {"read to the close",
       {redirect("HTTP/1.0 301 Moved Permanently", "/sub/", {}, Then::Close),
        {httpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>listing</p>"), 0,
         Then::Close}},
       "body: <p>listing</p>",
       "0 /a, 1 /sub/"},
      // HTTP/1.1 keeps its connection unless close is among the options, in any case.
      {"HTTP/1.1 Connection: Close",
       {redirect("HTTP/1.1 302 Found", "/sub/", {"Connection: Close"}),
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 1 /sub/"},
      {"HTTP/1.1 Connection: keep-alive",
       {redirect("HTTP/1.1 302 Found", "/sub/", {"Connection: keep-alive"}),
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 0 /sub/"},
  });
}

// A request is sent again only if it went out on a kept connection, no byte of the response came,
// and it was not sent again before. "0 /b, 1 /b" therefore shows one request sent twice: read on
// connection 0, left unanswered, and repeated on 1. Where the server had ended connection 0
// straight after the redirect, /b appears on 1 alone. Once a status line or part of a body has
// come, the failure is reported and the trail stops at connection 0.
TEST(HttpExchange, AKeptConnectionTheServerDropsIsReplacedOnce) {
  expectCases({
      {"still open: reused",
       {redirect("HTTP/1.1 302 Found", "/b"), redirect("HTTP/1.1 302 Found", "/c"),
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 0 /b, 0 /c"},
      {"closed right after the redirect",
       {redirect("HTTP/1.1 302 Found", "/b", {"Connection: keep-alive"}, Then::Close),
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 1 /b"},
      {"reset right after the redirect",
       {redirect("HTTP/1.1 302 Found", "/b", {"Connection: keep-alive"}, Then::Reset),
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 1 /b"},
      // The next request reaches the server, which ends the connection without a byte.
      {"closed instead of answering",
       {redirect("HTTP/1.1 302 Found", "/b"),
        {"", 0, Then::Close},
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 0 /b, 1 /b"},
      {"reset instead of answering",
       {redirect("HTTP/1.1 302 Found", "/b"),
        {"", 0, Then::Reset},
        counted("HTTP/1.1 200 OK", "page")},
       "body: page",
       "0 /a, 0 /b, 1 /b"},
      // Only once, and only when nothing of the response came.
      {"the new connection closes too",
       {redirect("HTTP/1.1 302 Found", "/b"), {"", 0, Then::Close}, {"", 0, Then::Close}},
       "Protocol: Connection was closed before full request has been made",
       "0 /a, 0 /b, 1 /b"},
      {"closed after the status line",
       {redirect("HTTP/1.1 302 Found", "/b"), {"HTTP/1.1 200 OK\r\n", 0, Then::Close}},
       "Protocol: Connection was closed before full request has been made",
       "0 /a, 0 /b"},
      {"closed inside the body",
       {redirect("HTTP/1.1 302 Found", "/b"),
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0, Then::Close}},
       "Protocol: Received length doesn't match expected length. Wanted 9 got: 3",
       "0 /a, 0 /b"},
      // A first connection is never retried.
      {"first connection closed",
       {{"", 0, Then::Close}, counted("HTTP/1.1 200 OK", "page")},
       "Protocol: Connection was closed before full request has been made",
       "0 /a"},
  });
}

// The check made before a kept connection is used again: bytes waiting to be read are no
// closing, the peer's close or reset is.
TEST(HttpExchange, TcpConnectionTellsWhenThePeerHasGone) {
  const std::string reply = httpReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok");
  // The three endings share one reply and differ only in what the server does after it.
  for (const Then then : {Then::KeepOpen, Then::Close, Then::Reset}) {
    ScriptedServer server({{reply, 0, then}});
    page::TcpTransport connection(page::connectTcp("127.0.0.1", server.port()));
    // A fresh connection on which nothing has been sent or received must not look closed.
    EXPECT_FALSE(connection.peerHasClosed());
    // Written straight to the transport, without a client, so that the test can stop between the
    // arrival of the reply and the reading of it.
    connection.writeAll(page::requestBytes(page::splitUrl(server.url("/"))));
    // Waits for the reply to arrive, and leaves it unread.
    page::HttpStream stream(connection);
    // Without this wait the next check could run before the reply is there, and would say nothing
    // about unread bytes.
    ASSERT_TRUE(stream.awaitByte());
    if (then == Then::KeepOpen) {
      // The reply is waiting and the peer is still there: a check that took readable for closed
      // would fail here.
      EXPECT_FALSE(connection.peerHasClosed());
      continue;
    }
    // The end of the stream comes after the reply: read up to it. Only the close vouches
    // that nothing was cut.
    page::HttpBody rest;
    // Reading to the end also makes sure that the close or reset has arrived before the last
    // check. A close ends the read normally, while a reset raises the socket error.
    EXPECT_EQ(
        then == Then::Reset ? "System: Connection reset by peer" : testing_support::kNoFailure,
        testing_support::failureOf([&] { stream.readToClose(rest); }));
    // Must hold after the reset too, although the read above has already met and reported that
    // error.
    EXPECT_TRUE(connection.peerHasClosed()) << static_cast<int>(then);
  }
}

// Trailer lines left unread would be taken for the start of the next response on the same
// connection, so "0 /a, 0 /b" shows that they were read through the blank line. If the server
// closes inside them, the body is already complete with its zero chunk: the fetch still succeeds,
// and only the connection has to be replaced.
TEST(HttpExchange, TrailersAreReadAndTheConnectionStaysInStep) {
  // Stops after the headers; each case adds its own chunks and trailers.
  const std::string head =
      "HTTP/1.1 302 Found\r\nLocation: /b\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Holds the one chunk of the body but not the zero chunk, so that each case can choose how the
  // body ends.
  const std::string page = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npage\r\n";
  expectCases({
      {"several trailer lines",
       {{head + "3\r\nabc\r\n0\r\nX-Trailer: v\r\nX-Checksum: 1234\r\nX-Empty:\r\n\r\n"},
        {page + "0\r\nX-Trailer: w\r\n\r\n"}},
       "body: page",
       "0 /a, 0 /b"},
      {"no trailers", {{head + "0\r\n\r\n"}, {page + "0\r\n\r\n"}}, "body: page", "0 /a, 0 /b"},
      {"closed inside the trailers",
       {{head + "0\r\nX-Trailer: v\r\n", 0, Then::Close}, {page + "0\r\n\r\n"}},
       "body: page",
       "0 /a, 1 /b"},
      {"closed inside a trailer line",
       {{head + "0\r\nX-Trai", 0, Then::Close}, {page + "0\r\nX-Trailer: w\r\n", 0, Then::Close}},
       "body: page",
       "0 /a, 1 /b"},
      {"one byte at a time",
       {{head + "0\r\nX-Trailer: v\r\n\r\n", 1}, {page + "0\r\nX-Trailer: w\r\n\r\n", 1}},
       "body: page",
       "0 /a, 0 /b"},
  });
}

// Interim responses belong to the request already sent. Each case puts them in the same scripted
// reply as the final response, so the trail gains no entry for them. They are skipped however many
// there are, and the response after them decides between page, redirect and failure. An interim
// response alone does not count as an answer, so a close after it is a failure.
TEST(HttpExchange, InterimResponsesAreSkipped) {
  // Ends at the blank line, with no body and no length; what follows it is the next status line.
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  expectCases({
      {"103 before the page",
       {{early + httpReply("HTTP/1.1 200 OK", {"Content-Length: 4"}, "page")}},
       "body: page",
       "0 /a"},
      {"100 and two 103 before a redirect, then a 103 before the page",
       {{go_on + early + early +
         httpReply("HTTP/1.1 302 Found", {"Location: /b", "Content-Length: 0"})},
        {early + httpReply("HTTP/1.1 200 OK", {"Content-Length: 4"}, "page"), 1}},
       "body: page",
       "0 /a, 0 /b"},
      {"a 103 before a 404",
       {{early + httpReply("HTTP/1.1 404 Not Found", {"Content-Length: 0"})}},
       "HttpStatus: 404 Not Found",
       "0 /a"},
      {"the connection closes after the interim response",
       {{early, 0, Then::Close}},
       "Protocol: Connection was closed before full request has been made",
       "0 /a"},
  });
}

TEST(HttpExchange, LocationsResolveFromANestedPath) {
  // Built first, because its port is part of the last case's Location.
  ScriptedServer other({counted("HTTP/1.1 200 OK", "elsewhere")});
  const std::string other_authority = "127.0.0.1:" + std::to_string(other.port());
  // A relative Location replaces what follows the last slash: from /shop/cart.php,
  // "../up/./x?y=1#f" becomes /shop/../up/./x, then /up/x, with the query kept and the fragment
  // dropped. A query alone keeps cart.php. Dot segments are resolved only in relative paths, so
  // /root/../x goes out unchanged. A Location starting with two slashes names a new host and takes
  // the scheme of the current URL.
  expectCases(
      {
          {"relative path",
           {redirect("HTTP/1.1 302 Found", "checkout.php"), counted("HTTP/1.1 200 OK", "page")},
           "body: page",
           "0 /shop/cart.php, 0 /shop/checkout.php"},
          {"dot segments",
           {redirect("HTTP/1.1 302 Found", "../up/./x?y=1#f"), counted("HTTP/1.1 200 OK", "page")},
           "body: page",
           "0 /shop/cart.php, 0 /up/x?y=1"},
          {"query only",
           {redirect("HTTP/1.1 302 Found", "?page=2"), counted("HTTP/1.1 200 OK", "page")},
           "body: page",
           "0 /shop/cart.php, 0 /shop/cart.php?page=2"},
          {"absolute path, as written",
           {redirect("HTTP/1.1 302 Found", "/root/../x"), counted("HTTP/1.1 200 OK", "page")},
           "body: page",
           "0 /shop/cart.php, 0 /root/../x"},
          {"another host, same scheme",
           {redirect("HTTP/1.1 302 Found", "//" + other_authority + "/there?q")},
           "body: elsewhere",
           "0 /shop/cart.php"},
      },
      "/shop/cart.php");
  // Only the last case leads to this server, and its own trail ends at /shop/cart.php because the
  // second request is recorded here.
  ASSERT_EQ(1u, other.requests().size());
  // The Host header must follow the redirect and name the new server.
  EXPECT_EQ("GET /there?q HTTP/1.1\r\nHost: " + other_authority +
                "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-httpclient/1.0\r\n\r\n",
            other.requests()[0].bytes);
}

}  // namespace
