// https fetches through the HTTP client: nginx with the test certificates (pages, redirects
// between https and http, connection reuse, the server names it saw) and a scripted TLS peer
// for bodies that run to the close.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "helpers/failure_text.hpp"
#include "helpers/nginx.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/tls_server.hpp"
#include "page/http/http_client.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::Nginx;
using testing_support::ScriptedTlsServer;
using testing_support::testCertificates;

class TlsFetch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    page::tls::loadLibrary();
    // The client's own call then finds the default context made, trusting the test CA.
    const std::string_view places[] = {testCertificates().ca};
    page::tls::makeDefaultContext(places);
  }
};

struct Outcome {
  std::string text;   // "body: ..." or "Kind: message"
  std::string trace;  // of the failure
};

Outcome fetch(page::HttpClient& client, const std::string& url) {
  Outcome outcome;
  std::string body;
  outcome.text =
      testing_support::failureOf([&] { body = "body: " + client.fetch(url); }, &outcome.trace);
  if (outcome.text == testing_support::kNoFailure) {
    outcome.text = body;
  }
  return outcome;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST_F(TlsFetch, PagesRedirectsAndServerNames) {
  SKIP_WITHOUT_NGINX();
  auto nginx =
      Nginx::start({},
                   "location = /to-plain { return 302 http://127.0.0.1:{plain}/index.html; }\n"
                   "location = /again { return 301 https://localhost:{tls}/index.html; }",
                   &testCertificates().localhost);
  writeFile(nginx->root() + "/index.html", "<p>secure</p>");
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) {
    big += "<li>" + std::to_string(i) + "</li>\n";
  }
  writeFile(nginx->root() + "/big.html", big);
  const std::string tls = std::to_string(nginx->tlsPort());
  page::HttpClient client;
  EXPECT_EQ("body: <p>secure</p>", fetch(client, "https://localhost:" + tls + "/index.html").text);
  // Compared as a truth value: a mismatch would print megabytes.
  EXPECT_TRUE("body: " + big == fetch(client, "HTTPS://localhost:" + tls + "/big.html").text);
  EXPECT_EQ("body: <p>secure</p>", fetch(client, "https://localhost:" + tls + "/to-plain").text);
  EXPECT_EQ("body: <p>secure</p>", fetch(client, "https://127.0.0.1:" + tls + "/index.html").text);
  EXPECT_EQ("body: <p>secure</p>", fetch(client, "https://localhost:" + tls + "/again").text);
  client.close();
  // The server name goes out for host names only ("-": none was sent).
  EXPECT_EQ(
      "localhost GET /index.html HTTP/1.1\n"
      "localhost GET /big.html HTTP/1.1\n"
      "localhost GET /to-plain HTTP/1.1\n"
      "- GET /index.html HTTP/1.1\n"
      "- GET /index.html HTTP/1.1\n"
      "localhost GET /again HTTP/1.1\n"
      "localhost GET /index.html HTTP/1.1\n",
      nginx->stopAndReadLog());
}

TEST_F(TlsFetch, UntrustedOrMismatchedCertificatesFailWithTheReraisedTrace) {
  SKIP_WITHOUT_NGINX();
  const auto& certs = testCertificates();
  struct {
    const testing_support::KeyPair& pair;
    std::string failure;
  } cases[] = {
      {certs.other_host, "Tls: SSL Certificate check failed."},
      {certs.self_signed, "Tls: error:0A000086:SSL routines::certificate verify failed"},
      {certs.expired, "Tls: error:0A000086:SSL routines::certificate verify failed"},
  };
  for (const auto& c : cases) {
    auto nginx = Nginx::start({}, {}, &c.pair);
    writeFile(nginx->root() + "/index.html", "<p>never seen</p>");
    page::HttpClient client;
    const Outcome outcome =
        fetch(client, "https://localhost:" + std::to_string(nginx->tlsPort()) + "/index.html");
    EXPECT_EQ(c.failure, outcome.text);
    EXPECT_NE(std::string::npos, outcome.trace.find("[[reraised from:\n")) << outcome.trace;
    client.close();
  }
}

TEST_F(TlsFetch, BodyReadToTheCloseEndsAtTheCloseNotification) {
  using Ending = ScriptedTlsServer::Ending;
  const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<p>until close</p>";
  struct {
    Ending ending;
    std::string outcome;
  } cases[] = {
      {Ending::CloseNotify, "body: <p>until close</p>"},
      // A close without notification may have cut the page.
      {Ending::NoCloseNotify, "Tls: error:0A000126:SSL routines::unexpected eof while reading"},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer server(reply, c.ending);
    page::HttpClient client;
    EXPECT_EQ(c.outcome,
              fetch(client, "https://localhost:" + std::to_string(server.port()) + "/").text);
    client.close();
  }
}

}  // namespace
