#pragma once
// The HTTP/1.1 client: one GET per request, up to five redirects, at most one open
// connection, fixed settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "page/http/http_body.hpp"

namespace page {

// Only named here: the client's own parts, and what an opener hands out.
class HttpStream;
class Socket;
class Transport;
struct Response;
struct Url;

// Opens the connected socket for a host and port, failing as connectTcp does. The client
// makes every connection through one; a test or fuzz target can hand it connections of its own.
using SocketOpener = std::function<Socket(const std::string& host, std::uint16_t port)>;

class HttpClient {
 public:
  static constexpr std::string_view kUserAgent = "scrap-httpclient/1.0";
  static constexpr int kMaxRedirects = 5;

  // Applies the fixed settings and makes the default TLS context (its failures propagate).
  // Sockets are opened with connectTcp.
  HttpClient();
  // The same, with each socket opened by `open_socket` instead.
  explicit HttpClient(SocketOpener open_socket);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body bytes of the final response, following up to five redirects. Throws a Failure
  // for every fault, a final status from 400 to 599 included.
  HttpBody fetch(std::string_view url);
  // Closes the open connection, if any.
  void close();

 private:
  // Sends one GET for `url` and reads its response. The open connection is reused when
  // scheme, host and port texts match, the server has not closed it and nothing has come on
  // it unasked; if it still ends before the first byte of the response, the GET goes once
  // more on a new connection. The connection is closed when the response says it ends, when
  // bytes beyond the response have come, and when reading fails.
  Response request(const Url& url);
  // Whether the open connection can carry the request for `url`: it was made for the same
  // scheme, host and port texts, and neither an end nor unasked bytes have come on it since.
  bool canReuse(const Url& url);
  // Makes the connection for `url` on `port`: TCP, with the TLS handshake on top when
  // `secure`.
  void connect(const Url& url, std::uint16_t port, bool secure);

  SocketOpener open_socket_;
  std::unique_ptr<Transport> connection_;
  std::unique_ptr<HttpStream> stream_;  // reads `connection_`
  std::string scheme_;
  std::string host_;
  std::string port_;
};

// The request bytes for `url`, exactly as sent.
std::string requestBytes(const Url& url);

}  // namespace page
