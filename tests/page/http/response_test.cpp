#include "page/http/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "helpers/byte_transport.hpp"
#include "helpers/failure_text.hpp"
#include "helpers/response_cases.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::ByteTransport;

struct Outcome {
  std::string summary;  // version, code, status text, body
  bool ends = false;    // the response says its connection ends
  std::string rest;     // bytes left unread
};

Outcome read(const std::string& bytes, std::size_t piece) {
  ByteTransport transport(bytes, piece);
  page::HttpStream stream(transport);
  Outcome outcome;
  const std::string failure = testing_support::failureOf([&] {
    page::Response response = page::readResponse(stream);
    outcome.summary = response.version + "|" + std::to_string(response.code) + "|" +
                      response.status + "|" + response.body.str();
    outcome.ends = response.connection_ends;
  });
  if (failure != testing_support::kNoFailure) {
    outcome.summary = "failure " + failure;
  }
  // Closing is the client's business: the reader only reports.
  EXPECT_TRUE(transport.isOpen()) << bytes.substr(0, 200);
  page::HttpBody tail;
  // After a failure the rest may hold the bare CR that caused it.
  const std::string rest_failure = testing_support::failureOf([&] { stream.readToClose(tail); });
  outcome.rest = rest_failure == testing_support::kNoFailure ? tail.str() : rest_failure;
  return outcome;
}

// Every case is read whole and in small pieces, with the same outcome. `rest` (the bytes left
// unread) is checked when given.
void expectRead(const std::string& bytes, const std::string& summary, bool ends,
                const std::string* rest = nullptr) {
  for (std::size_t piece : {0, 1, 3}) {
    const Outcome outcome = read(bytes, piece);
    EXPECT_EQ(summary, outcome.summary) << "piece " << piece << ": " << bytes.substr(0, 200);
    EXPECT_EQ(ends, outcome.ends) << "piece " << piece << ": " << bytes.substr(0, 200);
    if (rest != nullptr) {
      EXPECT_EQ(*rest, outcome.rest) << "piece " << piece << ": " << bytes.substr(0, 200);
    }
  }
}

TEST(Response, BodyRules) {
  struct {
    std::string bytes;
    std::string summary;
    bool ends;
    std::string rest;
  } cases[] = {
      // Without a length or chunks the body runs to the close, whatever Connection says.
      {"HTTP/1.1 200 OK\r\n\r\nall of it", "1.1|200|200 OK|all of it", true, ""},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nold", "1.0|200|200 OK|old", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbye", "1.1|200|200 OK|bye", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection:\r\n\r\nbye", "1.1|200|200 OK|bye", true, ""},
      // Connection options are a list, without regard to case.
      {"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nx", "1.1|200|200 OK|x", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: close, x\r\n\r\nx", "1.1|200|200 OK|x", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n\r\nx", "1.1|200|200 OK|x", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: closed\r\n\r\nx", "1.1|200|200 OK|x", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: closed\r\nContent-Length: 0\r\n\r\nx", "1.1|200|200 OK|",
       false, "x"},
      {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive, CLOSE\r\nContent-Length: 1\r\n\r\nxy",
       "1.1|200|200 OK|x", true, "y"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nxy",
       "1.0|200|200 OK|x", true, "y"},
      // Counted bodies, exact; zero is empty; the first value counts.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhelloNEXT",
       "1.1|200|200 OK|hello", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nx", "1.1|200|200 OK|", false, "x"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabcd",
       "1.1|200|200 OK|abc", true, "d"},
      // An empty Content-Length falls through to the next rule.
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nall", "1.1|200|200 OK|all", true, ""},
      // Chunked wins over a length, and the connection goes.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "1.1|200|200 OK|abc", true, ""},
      // Empty members code nothing: as if there were no Transfer-Encoding.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: , \r\n\r\nall", "1.1|200|200 OK|all", true, ""},
      // 204 and 304 have no body, whatever their headers say; other codes, redirects
      // included, read theirs.
      {"HTTP/1.1 204 No Content\r\n\r\nleft", "1.1|204|204 No Content|", false, "left"},
      {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", "1.1|204|204 No Content|", true, ""},
      {"HTTP/1.1 305 Use Proxy\r\nContent-Length: 1\r\n\r\nz", "1.1|305|305 Use Proxy|z", false,
       ""},
      {"HTTP/1.1 404 Not Found\r\n\r\nmissing", "1.1|404|404 Not Found|missing", true, ""},
      // Interim responses are dropped, headers and all, and never have a body.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n"
       "Content-Length: 3\r\nConnection: close\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nzNEXT",
       "1.1|200|200 OK|z", false, "NEXT"},
      {"HTTP/1.0 199 Odd\r\n\r\nHTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
       "1.1|302|302 Found|", false, ""},
      // HTTP/1.0 keeps its connection only when a Connection value holds keep-alive.
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabX", "1.0|200|200 OK|ab", true, "X"},
      {"HTTP/1.0 301 Moved\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\nX",
       "1.0|301|301 Moved|", false, "X"},
      {"HTTP/1.0 200 OK\r\nConnection: x\r\nconnection: Foo ,KEEP-ALIVE\r\n"
       "Content-Length: 0\r\n\r\n",
       "1.0|200|200 OK|", false, ""},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alives\r\nContent-Length: 0\r\n\r\n", "1.0|200|200 OK|",
       true, ""},
      {"HTTP/1.0 204 No Content\r\n\r\n", "1.0|204|204 No Content|", true, ""},
      // Trailers are read up to their empty line; the closing inside them ends the body.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-A: 1\r\n"
       "X-B: 2\r\n\r\nNEXT",
       "1.1|200|200 OK|abc", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-A: 1\r\n",
       "1.1|200|200 OK|abc", true, ""},
  };
  for (const auto& c : cases) {
    expectRead(c.bytes, c.summary, c.ends, &c.rest);
  }
}

// The framing alone, from status code, version and header lines, without a stream: where the
// body ends and whether the connection may carry the next response.
TEST(Response, FramingFollowsCodeVersionAndHeaders) {
  struct {
    int code;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string framing;  // "none", "chunked", "counted N", "to the close", then "keep" or "end"
  } cases[] = {
      {200, "1.1", {}, "to the close, end"},
      {200, "1.1", {{"Connection", "keep-alive"}}, "to the close, end"},
      {200, "1.1", {{"Content-Length", "5"}}, "counted 5, keep"},
      {200, "1.1", {{"Content-Length", "0"}}, "counted 0, keep"},
      {200, "1.1", {{"Content-Length", ""}}, "to the close, end"},
      {200, "1.1", {{"Content-Length", "2"}, {"content-length", "2"}}, "counted 2, keep"},
      {200, "1.1", {{"Content-Length", "5"}, {"Connection", "x, Close"}}, "counted 5, end"},
      {200, "1.1", {{"Content-Length", "5"}, {"Connection", "closed"}}, "counted 5, keep"},
      {200, "1.0", {{"Content-Length", "5"}}, "counted 5, end"},
      {200, "1.0", {{"Content-Length", "5"}, {"Connection", "Keep-Alive"}}, "counted 5, keep"},
      {200, "1.1", {{"Transfer-Encoding", "chunked"}}, "chunked, keep"},
      {200, "1.1", {{"Transfer-Encoding", "identity, CHUNKED"}}, "chunked, keep"},
      {200, "1.1", {{"Transfer-Encoding", "identity"}, {"Content-Length", "3"}}, "counted 3, keep"},
      {200, "1.1", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}}, "chunked, end"},
      {404, "1.1", {{"Content-Length", "1"}}, "counted 1, keep"},
      {302, "1.1", {{"Location", "/x"}}, "to the close, end"},
      {204, "1.1", {{"Content-Length", "9"}}, "none, keep"},
      {204, "1.0", {}, "none, end"},
      {304, "1.1", {{"Transfer-Encoding", "gzip"}}, "none, keep"},
      {304, "1.1", {{"Content-Length", "1"}, {"Content-Length", "2"}}, "none, keep"},
      {304, "1.1", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}}, "none, end"},
      {304, "1.1", {{"Connection", "close"}}, "none, end"},
      {103, "1.1", {{"Content-Length", "3"}}, "none, keep"},
      {200,
       "1.1",
       {{"Content-Length", "1"}, {"Content-Length", "2"}},
       "failure Protocol: conflicting Content-Length values"},
      {200,
       "1.1",
       {{"Transfer-Encoding", "gzip"}},
       "failure Protocol: unsupported transfer coding, `gzip`"},
      {200, "1.1", {{"Content-Length", "x"}}, "failure InvalidValue: invalid integer: x"},
  };
  for (const auto& c : cases) {
    page::Headers headers;
    std::string label = std::to_string(c.code) + " " + c.version;
    for (const auto& [name, value] : c.headers) {
      headers.add(name, value);
      label += ", " + name + ": " + value;
    }
    std::string framing;
    const std::string failure = testing_support::failureOf([&] {
      const page::Framing f = page::frameBody(c.code, c.version, headers);
      switch (f.body) {
      case page::BodyFraming::None: framing = "none"; break;
      case page::BodyFraming::Chunked: framing = "chunked"; break;
      case page::BodyFraming::Counted: framing = "counted " + std::to_string(f.length); break;
      case page::BodyFraming::ToClose: framing = "to the close"; break;
      }
      framing += f.keeps_connection ? ", keep" : ", end";
    });
    EXPECT_EQ(c.framing, failure == testing_support::kNoFailure ? framing : "failure " + failure)
        << label;
  }
}

// The cases the real binary runs too (framing, status codes, header names, line ends), read
// whole and in small pieces.
TEST(Response, SharedCases) {
  for (const auto& c : testing_support::sharedResponseCases()) {
    SCOPED_TRACE(c.label);
    expectRead(c.bytes, c.summary, c.ends, c.rest ? &*c.rest : nullptr);
  }
}

TEST(Response, StatusAndHeaderLines) {
  struct {
    std::string bytes;
    std::string summary;
  } cases[] = {
      {"http/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", "1.1|200|200 OK|"},
      {"HtTp/1.0\t \v\f301 Moved  Permanently \r\nContent-Length: 0\r\n\r\n",
       "1.0|301|301 Moved  Permanently |"},
      {"HTTP/1.10 200 OK\r\n\r\n", "failure InvalidValue: invalid integer: 0 2"},
      // The code is three digits from 100 to 599; 100 to 199 are interim (an interim one
      // here would be followed by the closing, a failure).
      {"HTTP/1.1 199 x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "1.1|200|200 OK|"},
      {"HTTP/1.1 599 x\r\nContent-Length: 0\r\n\r\n", "1.1|599|599 x|"},
      {"HTTP/1.1 200_ OK\r\nContent-Length: 0\r\n\r\n", "1.1|200|200_ OK|"},
      {"HTTP/1.1 000 x\r\n\r\n", "failure Protocol: invalid status code, `000 x`"},
      {"HTTP/1.1 20 \r\n\r\n", "failure InvalidValue: invalid integer: 20 "},
      // Names are matched without case; values are trimmed; no space needed.
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:\t 4 \t\r\nconnection:keep-alive\r\n\r\nbody",
       "1.1|200|200 OK|body"},
      {"HTTP/1.1 200 OK\r\nX: a:b:c\r\nContent-Length: 0\r\n\r\n", "1.1|200|200 OK|"},
  };
  for (const auto& c : cases) {
    const Outcome whole = read(c.bytes, 0);
    EXPECT_EQ(c.summary, whole.summary) << c.bytes;
    EXPECT_EQ(c.summary, read(c.bytes, 1).summary) << c.bytes;
  }
}

TEST(Response, HeadersKeepAllValuesInOrder) {
  ByteTransport transport(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Name: one\r\nset-cookie:  b=2 \r\n"
      "Content-Length: 0\r\n\r\n");
  page::HttpStream stream(transport);
  const page::Response response = page::readResponse(stream);
  std::vector<std::string_view> cookies;
  response.headers.forEach("SET-COOKIE", [&](std::string_view value) { cookies.push_back(value); });
  EXPECT_EQ((std::vector<std::string_view>{"a=1", "b=2"}), cookies);
  EXPECT_EQ("one", response.headers.first("x-NAME").value_or("absent"));
  EXPECT_EQ(std::nullopt, response.headers.first("x-name "));
}

TEST(Response, Failures) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct {
    std::string bytes;
    std::string summary;
  } cases[] = {
      {"", "failure Protocol: Connection was closed before full request has been made"},
      {ok + "Content-Length: 5\r\n",
       "failure Protocol: Connection was closed before full request has been made"},
      // A line cut short by the closing is not parsed: the closing is reported.
      {ok + "Content-Length: 5x",
       "failure Protocol: Connection was closed before full request has been made"},
      {"HTTP/1.1 20", "failure Protocol: Connection was closed before full request has been made"},
      {ok + "X-Par", "failure Protocol: Connection was closed before full request has been made"},
      {"HTTX/1.1 200 OK\r\n\r\n", "failure Protocol: invalid http version, `HTTX/1.1 200 OK`"},
      {"\r\n\r\n", "failure Protocol: invalid http version, ``"},
      {" HTTP/1.1 200 OK\r\n\r\n", "failure Protocol: invalid http version, ` HTTP/1.1 200 OK`"},
      {"HTTP/2 200\r\n\r\n", "failure Protocol: unsupported http version"},
      {"HTTP/1.2 200 OK\r\n\r\n", "failure Protocol: unsupported http version"},
      {"HTTP/1.1 abc\r\n\r\n", "failure InvalidValue: invalid integer: abc"},
      {"HTTP/1.1 20\r\n\r\n", "failure Protocol: invalid status code, `20`"},
      {"HTTP/1.1\r\n\r\n", "failure Protocol: invalid status code, ``"},
      {"HTTP/1.1 600 Odd\r\n\r\n", "failure Protocol: invalid status code, `600 Odd`"},
      // Lengths that differ, an empty one among them, leave the end of the body in doubt.
      {ok + "Content-Length: 2\r\nContent-Length:\r\n\r\nab",
       "failure Protocol: conflicting Content-Length values"},
      {ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       "failure Protocol: conflicting Content-Length values"},
      // No coding is undone: a coded body is no page.
      {ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "failure Protocol: unsupported transfer coding, `gzip, chunked`"},
      {"HTTP/1.1 -12 Odd\r\n\r\n", "failure Protocol: invalid status code, `-12 Odd`"},
      {ok + "no colon\r\n\r\n", "failure Protocol: invalid headers"},
      {ok + ": empty name\r\n\r\n", "failure Protocol: invalid headers"},
      {ok + "Content-Length: 5x\r\n\r\n", "failure InvalidValue: invalid integer: 5x"},
      {ok + "Content-Length: 99999999999999999999\r\n\r\n",
       "failure InvalidValue: Parsed integer outside of valid range"},
      {ok + "Content-Length: 5\r\n\r\n",
       "failure Protocol: Got disconnected while trying to read body."},
      {ok + "Content-Length: 5\r\n\r\nabc",
       "failure Protocol: Received length doesn't match expected length. Wanted 5 got: 3"},
      // A server announcing 10^15 bytes gets the same answer, and nothing that size is made.
      {ok + "Content-Length: 1000000000000000\r\n\r\nabc",
       "failure Protocol: Received length doesn't match expected length. Wanted "
       "1000000000000000 got: 3"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
       "failure Protocol: Server terminated connection prematurely"},
  };
  for (const auto& c : cases) {
    expectRead(c.bytes, c.summary, false);
  }
}

TEST(Response, LongLinesAndManyHeadersAreRefused) {
  // A line longer than 1,000,000 bytes fails; none of it is read as a line of its own.
  for (std::size_t length : {1'000'001, 1'000'100}) {
    expectRead("HTTP/1.1 200 OK\r\nX-Big: " + std::string(length - 7, 'v') + "\r\n\r\n",
               "failure Protocol: invalid headers", false);
  }
  // Up to that the line is whole, the status line too.
  const std::string fits(1'000'000 - 7, 'v');
  EXPECT_EQ(
      "1.1|200|200 OK|",
      read("HTTP/1.1 200 OK\r\nX-Big: " + fits + "\r\nConnection: keep-alive\r\n\r\n", 0).summary);
  const std::string status = "HTTP/1.1 200 " + std::string(1'000'000 - 13, 'k');
  EXPECT_EQ("1.1|200|" + status.substr(9) + "|",
            read(status + "\r\nConnection: keep-alive\r\n\r\n", 0).summary);
  EXPECT_EQ("failure Protocol: invalid headers",
            read(status + "k\r\nConnection: keep-alive\r\n\r\n", 0).summary);

  std::string many = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n";
  for (int i = 1; i < 10'000; ++i) {
    many += "X-" + std::to_string(i) + ": v\r\nx-" + std::to_string(i) + ": again\r\n";
  }
  EXPECT_EQ("1.1|200|200 OK|", read(many + "\r\n", 0).summary);
  EXPECT_EQ("failure Protocol: too many headers", read(many + "X-Last: v\r\n\r\n", 0).summary);
}

// Whatever shape a head has, its names and values are held in at most three times its bytes.
TEST(Response, AHeadIsHeldInProportionToItsSize) {
  auto repeat = [](std::size_t count, auto line) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (std::size_t i = 0; i < count; ++i) {
      head += line(i);
    }
    return head + "Connection: keep-alive\r\n\r\n";
  };
  const std::string heads[] = {
      repeat(2'000'000, [](std::size_t) { return "X: a\r\n"; }),
      repeat(3'000'000, [](std::size_t) { return "X:\n"; }),
      repeat(9'000, [](std::size_t i) { return std::to_string(i) + ":\n"; }),
      repeat(16, [](std::size_t) { return "X: " + std::string(999'990, 'v') + "\r\n"; }),
      repeat(100'000, [](std::size_t i) { return "Set-Cookie: id=" + std::to_string(i) + "\r\n"; }),
  };
  for (const std::string& head : heads) {
    ByteTransport transport(head);
    page::HttpStream stream(transport);
    const page::Response response = page::readResponse(stream);
    EXPECT_LE(response.headers.heldBytes(), 3 * head.size()) << head.substr(0, 40);
  }
}

// Hands out one scripted read after another, and notes a read asked for after the last: on a
// real connection that read would wait for bytes the server may never send.
class ScriptedReads : public page::Transport {
 public:
  explicit ScriptedReads(std::vector<std::string> reads) : reads_(std::move(reads)) {}
  std::size_t readSome(char* buffer, std::size_t capacity) override {
    if (next_ == reads_.size()) {
      waited_ = true;
      return 0;
    }
    const std::string& read = reads_[next_++];
    EXPECT_LE(read.size(), capacity);
    read.copy(buffer, read.size());
    return read.size();
  }
  void writeAll(std::string_view) override {}
  void close() override {}
  bool isOpen() const override { return true; }
  bool waited() const { return waited_; }

 private:
  std::vector<std::string> reads_;
  std::size_t next_ = 0;
  bool waited_ = false;
};

// A line is complete at its CR: the reader never waits for the byte after it, and an LF that
// comes later is dropped before the next line or the body.
TEST(Response, ALineEndsAtItsCrWithoutWaitingForTheNextByte) {
  struct {
    std::vector<std::string> reads;
    std::vector<std::string> responses;  // summaries of the responses read in turn
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r"}, {"1.1|200|200 OK|"}},
      {{"HTTP/1.1 200 OK\r"},
       {"failure Protocol: Connection was closed before full request has been made"}},
      // The LF arrives with what follows it: a body, the next line, the next response.
      {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nok"}, {"1.1|200|200 OK|ok"}},
      {{"HTTP/1.1 200 OK\r", "\nContent-Length: 1\r", "\n\r", "\nz"}, {"1.1|200|200 OK|z"}},
      {{"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r",
        "\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r", "\nabc\r\n0\r\n\r"},
       {"1.1|302|302 Found|", "1.1|200|200 OK|abc"}},
      // Alone, the LF is still only the end of the line before.
      {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r", "\n", "HTTP/1.1 204 No Content\r\n\r"},
       {"1.1|200|200 OK|", "1.1|204|204 No Content|"}},
      // What comes after the CR must be its LF, even in a read of its own.
      {{"HTTP/1.1 200 OK\r", "Content-Length: 1\r\n\r\ny"},
       {"failure Protocol: bare CR in a response line"}},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r", "y"},
       {"failure Protocol: bare CR in a response line"}},
  };
  for (const auto& c : cases) {
    ScriptedReads transport(c.reads);
    page::HttpStream stream(transport);
    std::vector<std::string> responses;
    for (std::size_t i = 0; i < c.responses.size(); ++i) {
      std::string read;
      const std::string failure = testing_support::failureOf([&] {
        const page::Response response = page::readResponse(stream);
        read = response.version + "|" + std::to_string(response.code) + "|" + response.status +
               "|" + response.body.str();
      });
      responses.push_back(failure == testing_support::kNoFailure ? read : "failure " + failure);
    }
    EXPECT_EQ(c.responses, responses) << c.reads.front();
    const bool cut = c.responses.back().starts_with("failure Protocol: Connection was closed");
    // Only a cut response reads up to the end of the stream.
    EXPECT_EQ(cut, transport.waited()) << c.reads.front();
    if (!c.responses.back().starts_with("failure")) {
      EXPECT_FALSE(stream.holdsUnread()) << c.reads.front();
    }
  }
}

}  // namespace
