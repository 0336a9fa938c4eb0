#pragma once
// The HTTP/1.1 client: one GET per request, up to five redirects, at most one open
// connection, fixed settings.

#include <memory>
#include <string>
#include <string_view>

#include "page/transport.hpp"

namespace page {

class HttpClient {
 public:
  // Applies the fixed settings and makes the default TLS context (its failures propagate).
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body bytes of the final response, following up to five redirects. Throws a Failure
  // for every fault, a final status from 400 to 599 included.
  std::string fetch(std::string_view url);
  // Closes the open connection, if any.
  void close();

 private:
  std::unique_ptr<Transport> connection_;
};

}  // namespace page
