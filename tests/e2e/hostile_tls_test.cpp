// Hostile TLS peers: handshake faults through the whole tool (a reset or a close in the middle
// of the handshake, plain HTTP spoken on the TLS port by a real nginx), responses cut after
// the handshake with and without a close notification or by a reset, bytes left over on a
// kept connection or its end in place of an answer, certificates whose names disagree (with
// the host written with a trailing dot too), and a server that renegotiates in the middle of
// its reply, with its own certificate or another one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers/expected_run.hpp"
#include "helpers/failure_text.hpp"
#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/tls_error.hpp"
#include "helpers/tls_server.hpp"
#include "helpers/trusted_run.hpp"
#include "page/http/http_client.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::ScriptedServer;
using testing_support::ScriptedTlsServer;
using Ending = ScriptedTlsServer::Ending;
using testing_support::expectRun;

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

// The real binary trusting the test CA, on `url`; "localhost." resolves as well.
testing_support::ProcessResult runTrusting(const std::string& url) {
  return testing_support::runToolAfterMounts(
      testing_support::trustOnlyMounts(testing_support::testCertificates().ca) +
          testing_support::loopbackNameMounts("localhost."),
      url + "\n");
}

// A page read up to the closing over TLS is whole only when the close notification ends it. A
// reset is no proof: anyone on the path can send one, as anyone can end the TCP stream.
TEST_F(HostileTlsFetch, ABodyReadToTheCloseEndsOnlyAtTheCloseNotification) {
  SKIP_WITHOUT_NAMESPACES();
  const std::string page =
      R"(<html><div><a href="https://bank.example/pay?to=alice">pay</a></div></html>)";
  const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + page;
  struct {
    std::string label;
    Ending ending;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {"close notification", Ending::CloseNotify, ""},
      {"FIN alone", Ending::NoCloseNotify,
       "Error: unhandled exception: error:...:unexpected eof while reading [Tls]"},
      {"reset", Ending::Reset,
       "Error: unhandled exception: Connection reset by peer\n"
       "IO error has occurred in the BIO layer [System]"},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer server(reply, c.ending);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    const auto result = runTrusting(url);
    expectRun(result, url, page, c.failure, c.label);
  }
}

std::string counted(const std::string& status_line, const std::string& headers,
                    const std::string& body) {
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Over TLS as over TCP: a redirect with a second response behind it in the same record loses
// its connection, a clean one keeps it. A kept connection the server ends instead of
// answering has its request sent once more on a new one, however it ended: no byte of the
// answer has come, so nothing can have been cut.
TEST_F(HostileTlsFetch, AKeptConnectionIsReplacedWhenItCannotCarryTheNextResponse) {
  SKIP_WITHOUT_NAMESPACES();
  using Reply = testing_support::TlsReplayServer::Reply;
  const std::string good = R"(<html><div><a href="GOOD">x</a></div></html>)";
  const std::string evil = R"(<html><div><a href="EVIL">x</a></div></html>)";
  const std::string redirect = counted("HTTP/1.1 301 Moved", "Location: /next\r\n", "");
  const std::string page = counted("HTTP/1.1 200 OK", "", good);
  const std::string unexpected_eof =
      "Error: unhandled exception: error:...:unexpected eof while reading [Tls]";
  struct {
    std::string label;
    std::vector<Reply> replies;
    std::string failure;  // the report's last line; empty for a completed run
    std::string trail;
  } cases[] = {
      {"bytes left over",
       {redirect + counted("HTTP/1.1 200 OK", "", evil), page},
       "",
       "0 /start, 1 /next"},
      {"clean", {redirect, page}, "", "0 /start, 0 /next"},
      {"close notification instead of an answer",
       {redirect, {"", Ending::CloseNotify}, page},
       "",
       "0 /start, 0 /next, 1 /next"},
      {"reset instead of an answer",
       {redirect, {"", Ending::Reset}, page},
       "",
       "0 /start, 0 /next, 1 /next"},
      {"FIN instead of an answer",
       {redirect, {"", Ending::NoCloseNotify}, page},
       "",
       "0 /start, 0 /next, 1 /next"},
      // Once a byte of the answer has come, an end without the notification may be a cut.
      {"FIN after the first byte",
       {redirect, {"H", Ending::NoCloseNotify}, page},
       unexpected_eof,
       "0 /start, 0 /next"},
      // Only once: the new connection is a first one.
      {"FIN on the new connection too",
       {redirect, {"", Ending::NoCloseNotify}, {"", Ending::NoCloseNotify}},
       unexpected_eof,
       "0 /start, 0 /next, 1 /next"},
  };
  for (const auto& c : cases) {
    testing_support::TlsReplayServer server(c.replies,
                                            testing_support::testCertificates().localhost);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/start";
    const auto result = runTrusting(url);
    expectRun(result, url, good, c.failure, c.label);
    EXPECT_EQ(c.trail, trail(server.requests())) << c.label;
  }
}

// A host name is checked against the DNS names of the certificate; its subject's common name
// counts only when it names no DNS host. An IP-literal host is checked against the addresses
// and sends no server name. A host written with the root's dot is the same name: sent and
// checked without the dot, while the echo and the Host line keep it.
TEST_F(HostileTlsFetch, TheSubjectNameCountsOnlyWithoutADnsName) {
  SKIP_WITHOUT_NAMESPACES();
  using testing_support::certificateByTestCa;
  const auto& certs = testing_support::testCertificates();
  const std::string page = R"(<html><div><a href="checked">x</a></div></html>)";
  const std::string mismatch = "Error: unhandled exception: SSL Certificate check failed. [Tls]";
  struct {
    std::string label;
    const testing_support::KeyPair& pair;
    std::string host;
    std::string failure;      // the report's last line; empty for a completed run
    std::string server_name;  // what a completed run sent ("-": none)
  } cases[] = {
      {"DNS name of another host, CN localhost",
       certificateByTestCa("san-other-cn-localhost", "localhost",
                           "subjectAltName=DNS:other.example"),
       "localhost", mismatch, ""},
      {"no alternative names, CN localhost",
       certificateByTestCa("no-san-cn-localhost", "localhost", ""), "localhost", "", "localhost"},
      {"an address only, CN localhost",
       certificateByTestCa("ip-san-cn-localhost", "localhost", "subjectAltName=IP:127.0.0.1"),
       "localhost", "", "localhost"},
      {"DNS name localhost, CN of another host",
       certificateByTestCa("san-localhost-cn-other", "other.example",
                           "subjectAltName=DNS:localhost"),
       "localhost", "", "localhost"},
      {"no alternative names, CN of another host",
       certificateByTestCa("no-san-cn-other", "other.example", ""), "localhost", mismatch, ""},
      {"an address only, by address",
       certificateByTestCa("ip-san-cn-localhost", "localhost", "subjectAltName=IP:127.0.0.1"),
       "127.0.0.1", "", "-"},
      {"CN 127.0.0.1 is no address", certificateByTestCa("no-san-cn-address", "127.0.0.1", ""),
       "127.0.0.1", mismatch, ""},
      {"root's dot, DNS name localhost", certs.localhost, "localhost.", "", "localhost"},
      {"root's dot, DNS name of another host", certs.other_host, "localhost.", mismatch, ""},
  };
  for (const auto& c : cases) {
    testing_support::TlsReplayServer server({counted("HTTP/1.1 200 OK", "", page)}, c.pair);
    const std::string authority = c.host + ":" + std::to_string(server.port());
    const std::string url = "https://" + authority + "/";
    const auto result = runTrusting(url);
    expectRun(result, url, page, c.failure, c.label);
    if (c.failure.empty()) {
      EXPECT_EQ(std::vector<std::string>{c.server_name}, server.serverNames()) << c.label;
      ASSERT_EQ(1u, server.requests().size()) << c.label;
      EXPECT_NE(std::string::npos,
                server.requests()[0].bytes.find("\r\nHost: " + authority + "\r\n"))
          << c.label << "\n"
          << server.requests()[0].bytes;
    }
  }
}

// A wildcard stands only for a whole leftmost label: a certificate for "a*" or "*a" in that
// label names no host, since no public CA issues one. Each host resolves to loopback in the
// run's own hosts file.
TEST_F(HostileTlsFetch, AWildcardMatchesOnlyAWholeLeftmostLabel) {
  SKIP_WITHOUT_NAMESPACES();
  using testing_support::certificateByTestCa;
  const std::string page = R"(<html><div><a href="wild">x</a></div></html>)";
  const std::string mismatch = "Error: unhandled exception: SSL Certificate check failed. [Tls]";
  struct {
    std::string san;
    std::string host;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {"a*.x.test", "ab.x.test", mismatch},
      {"*a.x.test", "ba.x.test", mismatch},
      {"a*b.x.test", "axb.x.test", mismatch},
      {"*.x.test", "ab.x.test", ""},
      {"*.x.test", "ba.x.test", ""},
      // One label only, and never the last two.
      {"*.x.test", "a.b.x.test", mismatch},
      {"*.test", "x.test", mismatch},
  };
  for (const auto& c : cases) {
    std::string file_name = "wildcard-" + c.san;
    std::replace(file_name.begin(), file_name.end(), '*', '+');
    const testing_support::KeyPair pair =
        certificateByTestCa(file_name, "cn.example", "subjectAltName=DNS:" + c.san);
    testing_support::TlsReplayServer server({counted("HTTP/1.1 200 OK", "", page)}, pair);
    const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/";
    const auto result = testing_support::runToolAfterMounts(
        testing_support::trustOnlyMounts(testing_support::testCertificates().ca) +
            testing_support::loopbackNameMounts(c.host),
        url + "\n");
    expectRun(result, url, page, c.failure, c.san + " for " + c.host);
    if (c.failure.empty()) {
      EXPECT_EQ(std::vector<std::string>{c.host}, server.serverNames()) << c.san;
    }
  }
}

// A renegotiation is a new handshake on the same connection: the certificate it shows has had
// no name check, so it must be the very one of the first handshake. A server that keeps its
// certificate (as servers renegotiating to rekey do) goes on serving the page.
TEST_F(HostileTlsFetch, ARenegotiationMustShowTheFirstCertificate) {
  SKIP_WITHOUT_NAMESPACES();
  if (std::string(SCRAP_RENEGOTIATING_SERVER).empty()) {
    GTEST_SKIP() << "the renegotiating server was not built: the TLS library's headers "
                    "(libssl-dev) are missing";
  }
  const auto& certs = testing_support::testCertificates();
  const std::string first = R"(<html><div><a href="FIRST">x</a></div>)";
  const std::string second = R"(<div><a href="SECOND">y</a></div></html>)";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + second.size()) +
      "\r\n\r\n";
  struct {
    std::string label;
    const testing_support::KeyPair& second_pair;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {"the same certificate", certs.localhost, ""},
      {"a certificate for another name, from the same CA", certs.other_host,
       "Error: unhandled exception: SSL Certificate changed on renegotiation. [Tls]"},
  };
  for (const auto& c : cases) {
    testing_support::BackgroundProcess server(
        {SCRAP_RENEGOTIATING_SERVER, certs.localhost.certificate, certs.localhost.key,
         c.second_pair.certificate, c.second_pair.key, head + first, second});
    const std::string announced = server.firstLine();
    ASSERT_TRUE(announced.starts_with("PORT ")) << c.label << ": " << announced;
    const std::string url = "https://localhost:" + announced.substr(5) + "/";
    const auto result = runTrusting(url);
    expectRun(result, url, first + second, c.failure, c.label);
    server.readUntil([](const std::string& printed) {
      return printed.find("renegotiated\n") != std::string::npos ||
             printed.find("failed") != std::string::npos;
    });
    // The new handshake took place, a full one: the certificate was shown again.
    EXPECT_NE(std::string::npos, server.printed().find("\nrenegotiated\n")) << c.label << "\n"
                                                                            << server.printed();
  }
}

}  // namespace
