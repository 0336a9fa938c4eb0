// Hostile TLS peers: handshake faults through the whole tool (a reset or a close in the middle
// of the handshake, plain HTTP spoken on the TLS port by a real nginx), and responses cut
// after the handshake with and without a close notification.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "helpers/failure_text.hpp"
#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/tls_error.hpp"
#include "helpers/tls_server.hpp"
#include "page/http/http_client.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::ScriptedServer;
using testing_support::ScriptedTlsServer;
using Ending = ScriptedTlsServer::Ending;

void readHello(int fd) {
  char hello[4096];
  (void)!::read(fd, hello, sizeof hello);
}

// The report of the real binary for an https URL whose handshake goes wrong.
void expectHandshakeReport(const std::string& label, int port, const std::string& message) {
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  const auto result = testing_support::runTool(url + "\n");
  EXPECT_EQ(1, result.exit_code) << label << "\n" << result.err;
  EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out) << label;
  EXPECT_TRUE(testing_support::withoutLibraryCodes(result.err)
                  .ends_with("\nError: unhandled exception: " + message + "\n"))
      << label << "\n"
      << result.err;
  // The failure is raised again where the handshake is given up: both traces are shown.
  EXPECT_NE(std::string::npos, result.err.find("\n[[reraised from:\n")) << label;
  EXPECT_NE(std::string::npos, result.err.find("\n]]\n")) << label;
}

TEST(HostileTls, HandshakeFaultsEndTheToolWithTheReport) {
  {
    auto server = ScriptedServer::onConnection([](int fd) {
      readHello(fd);
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
    expectHandshakeReport(
        "reset", server.port(),
        "Connection reset by peer\nIO error has occurred in the BIO layer [System]");
  }
  {
    auto server = ScriptedServer::onConnection([](int fd) { readHello(fd); });
    expectHandshakeReport("close", server.port(), "error:...:unexpected eof while reading [Tls]");
  }
}

TEST(HostileTls, PlainHttpOnTheTlsPortEndsTheToolWithTheReport) {
  SKIP_WITHOUT_NGINX();
  testing_support::TempDir root;
  root.write("index.html", "<p>plain</p>");
  auto nginx = testing_support::Nginx::start(root.path(), "");
  expectHandshakeReport("plain nginx", nginx->port(), "error:...:wrong version number [Tls]");
}

class HostileTlsFetch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    page::tls::loadLibrary();
    // The client's own call then finds the default context made, trusting the test CA.
    const std::string_view places[] = {testing_support::testCertificates().ca};
    page::tls::makeDefaultContext(places);
  }
};

// A response cut short by a close notification is a clean closing and reads like one over
// TCP; without the notification the cut is what the library reports.
TEST_F(HostileTlsFetch, ResponsesCutAfterTheHandshake) {
  const std::string unexpected_eof = "Tls: error:...:unexpected eof while reading";
  const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab";
  const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
  struct {
    std::string reply;
    Ending ending;
    std::string outcome;
  } cases[] = {
      {"", Ending::CloseNotify,
       "Protocol: Connection was closed before full request has been made"},
      {headers, Ending::CloseNotify,
       "Protocol: Connection was closed before full request has been made"},
      {headers, Ending::NoCloseNotify, unexpected_eof},
      {counted, Ending::CloseNotify,
       "Protocol: Received length doesn't match expected length. Wanted 100 got: 10"},
      {counted, Ending::NoCloseNotify, unexpected_eof},
      {chunked, Ending::CloseNotify, "Protocol: Server terminated connection prematurely"},
      {chunked, Ending::NoCloseNotify, unexpected_eof},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer server(c.reply, c.ending);
    page::HttpClient client;
    std::string outcome;
    const std::string failure = testing_support::failureOf([&] {
      outcome = "body: " + client.fetch("https://localhost:" + std::to_string(server.port()));
    });
    if (failure != testing_support::kNoFailure) {
      outcome = failure;
    }
    EXPECT_EQ(c.outcome, testing_support::withoutLibraryCodes(outcome)) << c.reply;
    client.close();
  }
}

}  // namespace
