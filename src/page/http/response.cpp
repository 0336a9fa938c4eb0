#include "page/http/response.hpp"

#include <cstdint>

#include "page/http/chunked.hpp"
#include "page/http/decimal.hpp"
#include "support/ascii.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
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

[[noreturn]] void raiseProtocol(std::string message) {
  throw support::Failure(support::FailureKind::Protocol, std::move(message));
}

void readStatusLine(const std::string& line, Response& response) {
  if (line.size() < 5 ||
      !support::equalsIgnoringCase(std::string_view(line).substr(0, 5), "http/")) {
    raiseProtocol("invalid http version, `" + line + "`");
  }
  std::string_view rest = std::string_view(line).substr(5);
  if (rest.starts_with("1.1")) {
    response.version = "1.1";
  } else if (rest.starts_with("1.0")) {
    response.version = "1.0";
  } else {
    raiseProtocol("unsupported http version");
  }
  rest.remove_prefix(3);
  while (!rest.empty() && isSpace(rest.front())) {
    rest.remove_prefix(1);
  }
  response.status = rest;
  if (rest.size() < 3) {
    raiseProtocol("invalid status code, `" + response.status + "`");
  }
  const std::int64_t code = parseDecimal(rest.substr(0, 3));
  if (code < 0 || code > 599) {
    raiseProtocol("invalid status code, `" + response.status + "`");
  }
  response.code = static_cast<int>(code);
}

void readHeaderLine(std::string_view line, Headers& headers) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    raiseProtocol("invalid headers");
  }
  headers.add(line.substr(0, colon), trim(line.substr(colon + 1)));
}

bool firstValueIs(const Headers& headers, std::string_view name, std::string_view value) {
  const std::string* first = headers.first(name);
  return first != nullptr && *first == value;
}

// Whether any value of `name` lists `token` among its comma-separated items, without regard
// to case.
bool holdsToken(const Headers& headers, std::string_view name, std::string_view token) {
  for (const std::string& value : headers.all(name)) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (support::equalsIgnoringCase(trim(rest.substr(0, comma)), token)) {
        return true;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return false;
}

// Whether the headers frame the body in more than one way: a length beside a transfer coding,
// or lengths that disagree. The body is read by the first rule all the same, but where the
// server meant it to end is unknown, so what follows must not be read as the next response.
bool framingIsAmbiguous(const Headers& headers) {
  const std::vector<std::string>& lengths = headers.all("content-length");
  if (lengths.empty()) {
    return false;
  }
  if (!headers.all("transfer-encoding").empty()) {
    return true;
  }
  for (const std::string& length : lengths) {
    if (length != lengths.front()) {
      return true;
    }
  }
  return false;
}

// Interim responses announce the final one on the same connection and carry no body; 101
// would switch protocols, which is never asked for, so it is read as a final response.
bool isInterim(int code) {
  return code >= 100 && code <= 199 && code != 101;
}

// The status line and header lines up to the empty line that ends them.
void readHead(HttpStream& stream, Response& response) {
  std::string line;
  bool status_read = false;
  for (;;) {
    if (!stream.readLine(line)) {
      raiseProtocol("Connection was closed before full request has been made");
    }
    if (!status_read) {
      readStatusLine(line, response);
      status_read = true;
      continue;
    }
    if (line.empty()) {
      return;
    }
    readHeaderLine(line, response.headers);
  }
}

void readBody(HttpStream& stream, Response& response) {
  support::Frame frame{"readBody"};
  const Headers& headers = response.headers;
  if (firstValueIs(headers, "transfer-encoding", "chunked")) {
    if (readChunkedBody(stream, response.body) == ChunkedEnd::ClosedInTrailers) {
      response.connection_ends = true;
    }
    return;
  }
  const std::string* length_text = headers.first("content-length");
  if (length_text != nullptr && !length_text->empty()) {
    const std::int64_t length = parseDecimal(*length_text);
    if (length <= 0) {
      return;
    }
    const auto wanted = static_cast<std::uint64_t>(length);
    const std::uint64_t got = stream.readInto(response.body, wanted, wanted);
    if (got == 0) {
      raiseProtocol("Got disconnected while trying to read body.");
    }
    if (got != wanted) {
      raiseProtocol("Received length doesn't match expected length. Wanted " +
                    std::to_string(wanted) + " got: " + std::to_string(got));
    }
    return;
  }
  const std::string* connection = headers.first("connection");
  const bool no_connection = connection == nullptr || connection->empty();
  if (response.version == "1.0" || no_connection || *connection == "close") {
    stream.readToClose(response.body);
    response.connection_ends = true;
  }
}

}  // namespace

void Headers::add(std::string_view name, std::string_view value) {
  std::string key = support::asciiLowered(name);
  auto found = index_.find(key);
  if (found == index_.end()) {
    if (index_.size() == kMaxNames) {
      raiseProtocol("too many headers");
    }
    found = index_.emplace(std::move(key), std::vector<std::string>{}).first;
  }
  found->second.emplace_back(value);
}

const std::string* Headers::first(std::string_view name) const {
  const auto found = index_.find(support::asciiLowered(name));
  if (found == index_.end() || found->second.empty()) {
    return nullptr;
  }
  return &found->second.front();
}

const std::vector<std::string>& Headers::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const auto found = index_.find(support::asciiLowered(name));
  return found == index_.end() ? kNone : found->second;
}

Response readResponse(HttpStream& stream) {
  support::Frame frame{"readResponse"};
  Response response;
  readHead(stream, response);
  while (isInterim(response.code)) {
    response = Response{};
    readHead(stream, response);
  }
  if (response.code != 204) {
    readBody(stream, response);
  }
  // "close" ends a connection only when written exactly so; an HTTP/1.0 server keeps its
  // connection only when it says keep-alive, in any case.
  if (firstValueIs(response.headers, "connection", "close") ||
      (response.version == "1.0" && !holdsToken(response.headers, "connection", "keep-alive"))) {
    response.connection_ends = true;
  }
  if (framingIsAmbiguous(response.headers)) {
    response.connection_ends = true;
  }
  return response;
}

}  // namespace page
