// The response cases both levels run.

#include "helpers/response_cases.hpp"

namespace testing_support {

using namespace std::string_literals;

const std::string kCasePage = R"(<html><div><a href="REAL">x</a></div></html>)";
const std::string kCaseChunks =
    "16\r\n" + kCasePage.substr(0, 22) + "\r\n16\r\n" + kCasePage.substr(22) + "\r\n0\r\n\r\n";

const std::vector<ResponseCase>& sharedResponseCases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(kCasePage.size()) + "\r\n";
  const std::string& page = kCasePage;
  const std::string& chunks = kCaseChunks;
  const std::string read = "1.1|200|200 OK|" + page;
  auto name = [&](const std::string& line, const std::string& shown) {
    return ResponseCase{"name " + shown, ok + line + "\r\n" + length + "\r\n" + page,
                        "failure Protocol: invalid header name, `" + shown + "`"};
  };
  auto badLength = [&](const std::string& value) {
    return ResponseCase{"length " + value, ok + "Content-Length: " + value + "\r\n\r\n" + page,
                        "failure InvalidValue: invalid integer: " + value};
  };
  auto status = [&](const std::string& status_line, const std::string& failure) {
    return ResponseCase{status_line, status_line + "\r\n" + length + "\r\n" + page, failure};
  };
  static const std::vector<ResponseCase> cases = {
      // 204 and 304 end at their empty line, whatever their headers say, on a connection the
      // server keeps.
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\nleft",
       "1.1|304|304 Not Modified|", false, "left"},
      {"304 chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
       "1.1|304|304 Not Modified|", false, ""},
      {"304 without framing", "HTTP/1.1 304 Not Modified\r\n\r\n", "1.1|304|304 Not Modified|",
       false, ""},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 100\r\n\r\n",
       "1.1|204|204 No Content|", false, ""},
      // Transfer-Encoding: one list over all its lines, without regard to case; empty and
      // identity members code nothing, and any other coding fails, as none is undone.
      {"Chunked", ok + "Transfer-Encoding: Chunked\r\n\r\n" + chunks + "NEXT", read, false, "NEXT"},
      {"identity, CHUNKED", ok + "Transfer-Encoding: identity, CHUNKED\r\n\r\n" + chunks, read,
       false, ""},
      {"identity then chunked",
       ok + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, read,
       false, ""},
      {"chunked ,", ok + "Transfer-Encoding: chunked ,\r\n\r\n" + chunks, read, false, ""},
      {"chunked", chunked + chunks, read, false, ""},
      {"identity with a length",
       ok + "Transfer-Encoding: identity\r\n" + length + "\r\n" + page + "d", read, false, "d"},
      {"gzip", ok + "Transfer-Encoding: gzip\r\n" + length + "\r\n" + page,
       "failure Protocol: unsupported transfer coding, `gzip`"},
      {"chunked, gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunks,
       "failure Protocol: unsupported transfer coding, `chunked, gzip`"},
      {"chunked twice",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunks,
       "failure Protocol: unsupported transfer coding, `chunked, Chunked`"},
      // Lengths that differ, an empty one among them, leave the end of the body in doubt; the
      // same length twice is one length. A length is digits alone, leading zeros allowed.
      {"lengths 10 and 44", ok + "Content-Length: 10\r\n" + length + "\r\n" + page,
       "failure Protocol: conflicting Content-Length values"},
      {"an empty length and 44", ok + "Content-Length:\r\n" + length + "\r\n" + page,
       "failure Protocol: conflicting Content-Length values"},
      {"the same length twice", ok + length + "content-length: 44\r\n\r\n" + page + "cd", read,
       false, "cd"},
      {"length 0044", ok + "Content-Length: 0044\r\n\r\n" + page, read, false, ""},
      {"length 00", ok + "Content-Length: 00\r\n\r\n" + page, "1.1|200|200 OK|", false, page},
      badLength("+44"),
      badLength("4_4"),
      badLength("44_"),
      badLength("-44"),
      badLength("-0"),
      {"a lower-case name, 1_0", ok + "content-length: 1_0\r\n\r\n" + page,
       "failure InvalidValue: invalid integer: 1_0"},
      // A name is a token: white space, controls, separators and bytes above 0x7E fail.
      name("Content-Length : 44", "Content-Length "),
      name(" Content-Length: 44", " Content-Length"),
      name("X\tY: v", "X\tY"),
      name("Content\0Length: 44"s, "Content\0Length"s),
      name("X\x01: v", "X\x01"),
      name("X\x7f: v", "X\x7f"),
      name("X\x80Y: v", "X\x80Y"),
      name("na\xc3\xafve: v", "na\xc3\xafve"),
      name("X(Y): v", "X(Y)"),
      name("Content/Length: 44", "Content/Length"),
      name("user@host: v", "user@host"),
      name("\"X\": v", "\"X\""),
      name("X[1]: v", "X[1]"),
      name("X=Y: v", "X=Y"),
      {"every mark of a token", ok + "!#$%&'*+-.^_`|~09azAZ: v\r\n" + length + "\r\n" + page, read,
       false, ""},
      // A CR alone ends no line, wherever it stands; LF alone does.
      {"bare CR before the real length",
       ok + "X-Info: a\rContent-Length: 20\r\n" + length + "\r\n" + page,
       "failure Protocol: bare CR in a response line"},
      {"bare CR in the status line", "HTTP/1.1 200 OK\rX: y\r\n" + length + "\r\n" + page,
       "failure Protocol: bare CR in a response line"},
      {"bare CR in a chunk size line", chunked + "16\r" + chunks.substr(4),
       "failure Protocol: bare CR in a response line"},
      {"bare CR in a trailer", chunked + chunks.substr(0, chunks.size() - 2) + "X: a\rY: b\r\n\r\n",
       "failure Protocol: bare CR in a response line"},
      {"bare CR at the end of the head", ok + length + "\r" + page,
       "failure Protocol: bare CR in a response line"},
      {"lone LF line ends", "HTTP/1.1 200 OK\n" + length + "\n" + page, read, false, ""},
      // Without a length or chunks the body runs to the close, keep-alive or not.
      {"keep-alive without a length", ok + "Connection: keep-alive\r\n\r\n" + page, read, true, ""},
      // The status code: three digits from 100 to 599; no switch and no part of a page, as
      // neither is asked for; interim responses are dropped.
      status("HTTP/1.1 2000 OK", "failure Protocol: invalid status code, `2000 OK`"),
      status("HTTP/1.1 099 X", "failure Protocol: invalid status code, `099 X`"),
      status("HTTP/1.1 +20 X", "failure Protocol: invalid status code, `+20 X`"),
      status("HTTP/1.1 4_4 X", "failure Protocol: invalid status code, `4_4 X`"),
      status("HTTP/1.1 x00", "failure InvalidValue: invalid integer: x00"),
      status("HTTP/1.1 200OK", "1.1|200|200OK|" + page),
      status("HTTP/1.1 200", "1.1|200|200|" + page),
      status("HTTP/1.1 207 Multi-Status", "1.1|207|207 Multi-Status|" + page),
      {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + page,
       "failure Protocol: unrequested protocol switch, `101 Switching Protocols`"},
      {"206",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-39/44\r\nContent-Length: "
       "40\r\n\r\n" +
           page.substr(0, 40),
       "failure Protocol: unrequested partial content, `206 Partial Content`"},
      status("HTTP/1.0 206", "failure Protocol: unrequested partial content, `206`"),
      {"206 after a 100",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 206 Partial\r\n" + length + "\r\n" + page,
       "failure Protocol: unrequested partial content, `206 Partial`"},
      {"100 then the page", "HTTP/1.1 100 Continue\r\n\r\n" + ok + length + "\r\n" + page, read,
       false, ""},
      // Chunk data ends with CR LF, or LF.
      {"XY after chunk data",
       chunked + "16\r\n" + page.substr(0, 22) + "XY" + chunks.substr(4 + 22 + 2),
       "failure Protocol: chunk data not followed by CR LF"},
      {"LF after chunk data",
       chunked + "16\r\n" + page.substr(0, 22) + "\n" + chunks.substr(4 + 22 + 2), read, false, ""},
  };
  return cases;
}

}  // namespace testing_support
