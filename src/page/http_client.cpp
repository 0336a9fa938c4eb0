// Placeholder until the fetch lands.
#include "page/http_client.hpp"

#include "page/tls.hpp"
#include "support/failure.hpp"

namespace page {

HttpClient::HttpClient() { tls::makeDefaultContext(); }

HttpClient::~HttpClient() = default;

std::string HttpClient::fetch(std::string_view) {
  throw support::Failure(support::FailureKind::Protocol, "fetching is not supported yet");
}

void HttpClient::close() {
  if (connection_) {
    // Closing leaves the transport object in place, so connection_ stays non-null and a repeated
    // call reaches the transport's own close again.
    connection_->close();
  }
}

}  // namespace page
