#include "page/http/http_client.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "page/http/decimal.hpp"
#include "page/http/faults.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"
#include "page/http/url.hpp"
#include "page/net/socket.hpp"
#include "page/net/tcp.hpp"
#include "page/net/tls.hpp"
#include "support/ascii.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::uint16_t portOf(const Url& url, bool secure) {
  if (url.port.empty()) {
    return secure ? 443 : 80;
  }
  // Digits alone: the Host line carries the port as written, and a sign or an underscore
  // there is read by no server as part of a port.
  const std::int64_t port = parseDigits(url.port);
  if (port < 0 || port > 65535) {
    raise(Fault::PortOutOfRange, url.port);
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::string requestBytes(const Url& url) {
  std::string bytes = "GET ";
  bytes += requestTarget(url);
  bytes += " HTTP/1.1\r\nHost: ";
  bytes += hostHeader(url);
  bytes += "\r\nConnection: Keep-Alive\r\nuser-agent: ";
  bytes += HttpClient::kUserAgent;
  bytes += "\r\n\r\n";
  return bytes;
}

HttpClient::HttpClient() : HttpClient(connectTcp) {}

HttpClient::HttpClient(SocketOpener open_socket) : open_socket_(std::move(open_socket)) {
  tls::makeDefaultContext();
}

HttpClient::~HttpClient() = default;

HttpBody HttpClient::fetch(std::string_view url_text) {
  support::Frame frame{"fetch"};
  if (url_text.find_first_of("\r\n") != std::string_view::npos) {
    raise(Fault::NewlineInUrl);
  }
  Url url = splitUrl(url_text);
  for (int redirects = 0;; ++redirects) {
    Response response = request(url);
    if (redirects < kMaxRedirects && isRedirect(response.code)) {
      const std::optional<std::string_view> location = response.headers.first("location");
      if (!location || location->empty()) {
        raise(Fault::LocationExpected);
      }
      url = resolveLocation(url, *location);
      continue;
    }
    if (response.code >= 400 && response.code <= 599) {
      throw support::Failure(support::FailureKind::HttpStatus, response.status);
    }
    if (response.code == 204) {
      return {};
    }
    return std::move(response.body);
  }
}

Response HttpClient::request(const Url& url) {
  support::Frame frame{"request"};
  if (url.scheme.empty()) {
    raise(Fault::NoScheme);
  }
  const bool secure = support::equalsIgnoringCase(url.scheme, "https");
  const std::uint16_t port = portOf(url, secure);
  const bool reuse = canReuse(url);
  if (!reuse) {
    close();
    connect(url, port, secure);
  }
  // Whatever stops the exchange half-way, or ends it with the connection out of use, leaves
  // the connection unfit for another.
  struct CloseUnlessKept {
    HttpClient& client;
    bool kept = false;
    ~CloseUnlessKept() {
      if (!kept) {
        client.close();
      }
    }
  } guard{*this};
  const std::string bytes = requestBytes(url);
  connection_->writeAll(bytes);
  // A server may drop a kept connection just as the request goes out, by any ending (over
  // TLS with or without the close notification). Nothing of the response has come, so the
  // request is sent once more, on a new connection.
  if (reuse && !stream_->awaitByte()) {
    close();
    connect(url, port, secure);
    connection_->writeAll(bytes);
  }
  Response response = readResponse(*stream_);
  // Bytes beyond the response (in the buffer, in the TLS library or at the socket) leave the
  // connection out of step: what they are the answer to is unknown.
  if (!response.connection_ends && !stream_->holdsUnread()) {
    guard.kept = true;
  }
  return response;
}

bool HttpClient::canReuse(const Url& url) {
  if (!connection_ || !connection_->isOpen() || scheme_ != url.scheme || host_ != url.host ||
      port_ != url.port) {
    return false;
  }
  // Only a connection that carried a response is ever kept; the server may have closed it
  // since, and then it can carry no other. Bytes that came unasked since then would be read
  // as the answer to this request.
  return !connection_->peerHasClosed() && !stream_->holdsUnread();
}

void HttpClient::connect(const Url& url, std::uint16_t port, bool secure) {
  support::Frame frame{"connect"};
  Socket socket = open_socket_(url.host, port);
  if (secure) {
    connection_ = tls::connect(std::move(socket), url.host);
  } else {
    connection_ = std::make_unique<TcpTransport>(std::move(socket));
  }
  stream_ = std::make_unique<HttpStream>(*connection_);
  scheme_ = url.scheme;
  host_ = url.host;
  port_ = url.port;
}

void HttpClient::close() {
  if (connection_) {
    connection_->close();
  }
  stream_.reset();
  connection_.reset();
}

}  // namespace page
