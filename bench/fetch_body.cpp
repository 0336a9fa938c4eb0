// The fetch alone: the tool's HTTP client fetches the URL given as the only argument (http
// or https, through the same start-up as the tool: TLS library, default context) and throws
// the body away. Prints the body size on standard error, so a run can be checked.
//
//   fetch_body http://127.0.0.1:8080/big.html

#include <cstdio>
#include <string>

#include "page/http/http_client.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  page::tls::loadLibrary();
  try {
    page::HttpClient client;
    const page::HttpBody body = client.fetch(argv[1]);
    client.close();
    std::fprintf(stderr, "%zu\n", body.size());
  } catch (const support::Failure& failure) {
    std::fprintf(stderr, "fetch failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
