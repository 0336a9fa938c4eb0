#include "page/http/response.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "page/http/chunked.hpp"
#include "page/http/decimal.hpp"
#include "page/http/faults.hpp"
#include "support/ascii.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The bytes of a token: letters, digits and !#$%&'*+-.^_`|~.
bool isTokenByte(char c) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
         kMarks.find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

void readStatusLine(const std::string& line, Response& response) {
  if (line.size() < 5 ||
      !support::equalsIgnoringCase(std::string_view(line).substr(0, 5), "http/")) {
    raise(Fault::InvalidVersion, line);
  }
  std::string_view rest = std::string_view(line).substr(5);
  if (rest.starts_with("1.1")) {
    response.version = "1.1";
  } else if (rest.starts_with("1.0")) {
    response.version = "1.0";
  } else {
    raise(Fault::UnsupportedVersion);
  }
  rest.remove_prefix(3);
  while (!rest.empty() && isSpace(rest.front())) {
    rest.remove_prefix(1);
  }
  response.status = rest;
  if (rest.size() < 3) {
    raise(Fault::InvalidStatus, response.status);
  }
  // The integer rule refuses what it always refused; what it lets through must still be three
  // digits of their own, no sign, no underscore, no fourth digit.
  const std::int64_t code = parseDecimal(rest.substr(0, 3));
  const bool three_digits = std::all_of(rest.begin(), rest.begin() + 3, isDigit) &&
                            (rest.size() == 3 || !isDigit(rest[3]));
  if (!three_digits || code < 100 || code > 599) {
    raise(Fault::InvalidStatus, response.status);
  }
  // A switch is never asked for: what follows would be another protocol's bytes.
  if (code == 101) {
    raise(Fault::UnrequestedSwitch, response.status);
  }
  // Nor is a range: a part of the page must not pass for all of it.
  if (code == 206) {
    raise(Fault::UnrequestedPartial, response.status);
  }
  response.code = static_cast<int>(code);
}

void readHeaderLine(std::string_view line, Headers& headers) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    raise(Fault::InvalidHeaders);
  }
  // A name is one token: with a space before the colon or at its start, or any other byte
  // outside a token, one reader may see "Content-Length" where another sees an unknown name.
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), isTokenByte)) {
    raise(Fault::InvalidHeaderName, name);
  }
  headers.add(name, trim(line.substr(colon + 1)));
}

// Calls `visit` with each comma-separated item of every value of `name`, trimmed; empty items
// are skipped.
void forEachToken(const Headers& headers, std::string_view name,
                  const std::function<void(std::string_view)>& visit) {
  headers.forEach(name, [&](std::string_view rest) {
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view token = trim(rest.substr(0, comma));
      if (!token.empty()) {
        visit(token);
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  });
}

// Whether the values of `name` list `token` among their items, without regard to case.
bool holdsToken(const Headers& headers, std::string_view name, std::string_view token) {
  bool held = false;
  forEachToken(headers, name, [&](std::string_view item) {
    held = held || support::equalsIgnoringCase(item, token);
  });
  return held;
}

// Calls `visit` with each transfer coding the Transfer-Encoding values list, in order,
// leaving out the empty and "identity" ones, which code nothing.
void forEachCoding(const Headers& headers, const std::function<void(std::string_view)>& visit) {
  forEachToken(headers, "transfer-encoding", [&](std::string_view coding) {
    if (!support::equalsIgnoringCase(coding, "identity")) {
      visit(coding);
    }
  });
}

// Whether the body comes in chunks. No coding is undone, so a body under any other coding,
// or chunked more than once, must not pass for the page.
bool isChunked(const Headers& headers) {
  std::size_t count = 0;
  bool chunked = false;
  forEachCoding(headers, [&](std::string_view coding) {
    ++count;
    chunked = support::equalsIgnoringCase(coding, "chunked");
  });
  if (count == 0 || (count == 1 && chunked)) {
    return count == 1;
  }
  std::string list;
  forEachCoding(headers, [&](std::string_view coding) {
    list += list.empty() ? "" : ", ";
    list += coding;
  });
  raise(Fault::UnsupportedCoding, list);
}

// Whether the Content-Length values differ, an empty one among them.
bool lengthsDiffer(const Headers& headers) {
  const std::optional<std::string_view> length = headers.first("content-length");
  bool differ = false;
  if (length) {
    headers.forEach("content-length",
                    [&](std::string_view other) { differ = differ || other != *length; });
  }
  return differ;
}

// Whether the headers frame the body in more than one way: a length beside a transfer coding.
bool framingIsAmbiguous(const Headers& headers) {
  bool coded = false;
  if (headers.first("content-length")) {
    forEachCoding(headers, [&](std::string_view) { coded = true; });
  }
  return coded;
}

// Interim responses announce the final one on the same connection and carry no body.
bool isInterim(int code) {
  return code >= 100 && code <= 199;
}

// The status line and header lines up to the empty line that ends them. `start` is where the
// stream stood at the first of the heads read for one response: together they may take up to
// kMaxHead.
void readHead(HttpStream& stream, Response& response, std::uint64_t start) {
  std::string line;
  if (!stream.readHeadLine(line, start)) {
    raise(Fault::ClosedInHead);
  }
  readStatusLine(line, response);
  for (;;) {
    if (!stream.readHeadLine(line, start)) {
      raise(Fault::ClosedInHead);
    }
    if (line.empty()) {
      return;
    }
    readHeaderLine(line, response.headers);
  }
}

// Reads the body as `framing` says and notes where the connection ends.
void readBody(HttpStream& stream, Response& response) {
  support::Frame frame{"readBody"};
  const Framing framing = frameBody(response.code, response.version, response.headers);
  response.connection_ends = !framing.keeps_connection;
  switch (framing.body) {
  case BodyFraming::None: return;
  case BodyFraming::Chunked:
    if (readChunkedBody(stream, response.body) == ChunkedEnd::ClosedInTrailers) {
      response.connection_ends = true;
    }
    return;
  case BodyFraming::Counted: {
    if (framing.length == 0) {
      return;
    }
    const std::uint64_t got = stream.readInto(response.body, framing.length, framing.length);
    if (got == 0) {
      raise(Fault::DisconnectedBeforeBody);
    }
    if (got != framing.length) {
      raise(Fault::LengthMismatch, std::to_string(framing.length) + " got: " + std::to_string(got));
    }
    return;
  }
  case BodyFraming::ToClose: stream.readToClose(response.body); return;
  }
}

}  // namespace

Framing frameBody(int code, std::string_view version, const Headers& headers) {
  Framing framing;
  // An HTTP/1.0 server keeps its connection only when it says keep-alive. Framing in two
  // ways (a length beside a transfer coding) ends it too: the coding wins, but the server may
  // have meant the length, so what follows must not be read as the next response.
  framing.keeps_connection =
      !holdsToken(headers, "connection", "close") &&
      (version != "1.0" || holdsToken(headers, "connection", "keep-alive")) &&
      !framingIsAmbiguous(headers);
  // Interim responses, 204 and 304 end at their empty line, whatever their headers say.
  if (isInterim(code) || code == 204 || code == 304) {
    return framing;
  }
  // Two lengths leave two places where the body may end, and the wrong one hands the rest of
  // the page on as the next response, or the next response on as the page.
  if (lengthsDiffer(headers)) {
    raise(Fault::ConflictingLengths);
  }
  if (isChunked(headers)) {
    framing.body = BodyFraming::Chunked;
    return framing;
  }
  const std::optional<std::string_view> length_text = headers.first("content-length");
  if (length_text && !length_text->empty()) {
    // Digits alone: a sign or an underscore is read otherwise, or refused, by every other
    // party on the path, and a size below zero is no size.
    const std::int64_t length = parseDigits(*length_text);
    framing.body = BodyFraming::Counted;
    framing.length = static_cast<std::uint64_t>(length);
    return framing;
  }
  // Without a length the closing is the only end the server can give, whatever its
  // Connection header says.
  framing.body = BodyFraming::ToClose;
  framing.keeps_connection = false;
  return framing;
}

Response readResponse(HttpStream& stream) {
  support::Frame frame{"readResponse"};
  Response response;
  const std::uint64_t start = stream.lineBytes();
  readHead(stream, response, start);
  while (isInterim(response.code)) {
    response = Response{};
    readHead(stream, response, start);
  }
  readBody(stream, response);
  return response;
}

}  // namespace page
