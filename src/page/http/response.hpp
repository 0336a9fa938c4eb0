#pragma once
// Reading one HTTP/1.x response: status line, headers and body, from an HttpStream. Fed by a
// real connection in the client and by canned bytes in tests and fuzzers.

#include <cstdint>
#include <string>
#include <string_view>

#include "page/http/headers.hpp"
#include "page/http/http_body.hpp"
#include "page/http/http_stream.hpp"

namespace page {

struct Response {
  std::string version;  // "1.1" or "1.0"
  std::string status;   // the rest of the status line, e.g. "404 Not Found"
  int code = 0;         // 100 to 599, never 101 or 206
  Headers headers;
  HttpBody body;
  // The connection carries no further response: the body ran to its closing, the server
  // closed it inside the trailers, the headers say it ends here, or they frame the body in
  // two ways (a length beside a transfer coding).
  bool connection_ends = false;
};

// Where a response's body ends.
enum class BodyFraming {
  None,     // at the empty line of the head: interim responses, 204 and 304
  Chunked,  // at the last chunk and its trailers
  Counted,  // after the Content-Length
  ToClose,  // at the closing of the connection
};

struct Framing {
  BodyFraming body = BodyFraming::None;
  std::uint64_t length = 0;  // the count of a Counted body
  // The connection may carry the next response: the body has an end of its own, the headers
  // do not say it ends here (close, or HTTP/1.0 without keep-alive) and do not frame the body
  // in two ways (a length beside a transfer coding).
  bool keeps_connection = false;
};

// How the body of a response of `code` and `version` ("1.1" or "1.0") with `headers` is
// framed. Throws Protocol "conflicting Content-Length values" for lengths that differ (an
// empty one among them), Protocol "unsupported transfer coding, `...`" for a coding other
// than chunked alone, and the InvalidValue failures of a length that is not digits alone. A 204, a
// 304 and an interim response are None whatever their headers.
Framing frameBody(int code, std::string_view version, const Headers& headers);

// Reads one final response; interim ones (1xx) before it are read and dropped, and a 101 or a
// 206 fails (neither is ever asked for). Leaves the connection as it is: whether it ends is
// reported in the response. Throws the Protocol and InvalidValue failures of malformed or cut
// responses: "invalid headers" for a line beyond HttpStream::kMaxLine, "too many headers" when
// the heads of the interim responses and the final one pass HttpStream::kMaxHead in all, and
// one naming the fault for a bare CR, a bad status code, a header name that is no token
// (white space, a control, a separator such as "(" or "/", a byte above 0x7E), conflicting
// lengths and a transfer coding other than chunked.
Response readResponse(HttpStream& stream);

}  // namespace page
