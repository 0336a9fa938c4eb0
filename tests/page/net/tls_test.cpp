// The TLS layer against real servers on loopback: openssl s_server, a scripted TLS server
// built on the loaded library, and raw TCP peers that break the handshake.

#include "page/net/tls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helpers/failure_text.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/tls_error.hpp"
#include "helpers/tls_server.hpp"
#include "page/net/tls_library.hpp"
#include "support/failure.hpp"

namespace {

namespace tls = page::tls;
using support::FailureKind;
using testing_support::connectLoopback;
using testing_support::failureOf;
using testing_support::KeyPair;
using testing_support::kNoFailure;
using testing_support::OpensslServer;
using testing_support::ScriptedServer;
using testing_support::ScriptedTlsServer;
using testing_support::testCertificates;
using testing_support::withoutLibraryCodes;

// "Kind: message" as failureOf gives it.
std::string failureText(FailureKind kind, const std::string& message) {
  return std::string(support::kindName(kind)) + ": " + message;
}

bool isClosed(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Everything the peer sends until it closes.
std::string readToEnd(page::Transport& transport) {
  std::string text;
  char buffer[65536];
  while (std::size_t count = transport.readSome(buffer, sizeof buffer)) {
    text.append(buffer, count);
  }
  return text;
}

class Tls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Writes to a peer that has gone must come back as errors, as in the program.
    ::signal(SIGPIPE, SIG_IGN);
    tls::loadLibrary();
  }

  // Trusts the test CA only.
  static const tls::Context& context() {
    static const std::string_view places[] = {testCertificates().ca};
    static const tls::Context made = tls::makeContext(places);
    return made;
  }
};

// A host written with the root's dot names the same host: the server name and the check go
// without the dot.
TEST_F(Tls, VerifiedSessionSendsServerNameAndEndsAtCloseNotification) {
  for (const std::string host : {"localhost", "localhost."}) {
    OpensslServer server(testCertificates().localhost);
    auto transport = tls::connect(page::Socket(connectLoopback(server.port())), host, context());
    transport->writeAll("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(readToEnd(*transport).starts_with("HTTP/1.0 200 ok\r\n")) << host;
    EXPECT_TRUE(transport->isOpen());
    transport->close();
    EXPECT_FALSE(transport->isOpen());
    transport->close();
    EXPECT_TRUE(server.sawServerName("localhost")) << host << "\n" << server.finish();
  }
}

TEST_F(Tls, CloseNotificationToAGonePeerRaisesNoSigpipe) {
  OpensslServer server(testCertificates().localhost);
  const int fd = connectLoopback(server.port());
  auto transport = tls::connect(page::Socket(fd), "localhost", context());
  // In a child with SIGPIPE at its default action: the close notification then meets a
  // socket that can no longer send, and must neither end the process nor leave the signal
  // pending.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        ::shutdown(fd, SHUT_WR);
        transport->close();
        // _exit: the child must not run the exit handlers that remove the certificates.
        ::_exit(transport->isOpen() ? 2 : 0);
      },
      testing::ExitedWithCode(0), "");
  transport->close();
}

TEST_F(Tls, IpLiteralsSendNoServerNameButMustBeNamedInTheCertificate) {
  const auto& certs = testCertificates();
  struct {
    std::string host;
    int family;
    const KeyPair& pair;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", AF_INET, certs.localhost, true},
      {"::1", AF_INET6, certs.localhost, true},
      {"[::1]", AF_INET6, certs.localhost, true},
      // Without the root's dot what is left is an address, and is taken as one.
      {"127.0.0.1.", AF_INET, certs.localhost, true},
      {"127.0.0.1", AF_INET, certs.other_host, false},
      {"127.0.0.1", AF_INET, certs.self_signed, false},
  };
  for (const auto& c : cases) {
    if (c.family == AF_INET6 && !testing_support::hasIpv6Loopback()) {
      continue;
    }
    OpensslServer server(c.pair, c.family);
    const int fd = connectLoopback(server.port(), c.family);
    const std::string failure = failureOf([&] {
      auto transport = tls::connect(page::Socket(fd), c.host, context());
      transport->writeAll("GET / HTTP/1.0\r\n\r\n");
      EXPECT_TRUE(readToEnd(*transport).starts_with("HTTP/1.0 200 ok")) << c.host;
    });
    if (c.accepted) {
      EXPECT_EQ(kNoFailure, failure) << c.host;
      EXPECT_FALSE(server.sawAnyServerName()) << server.finish();
    } else {
      EXPECT_TRUE(failure.starts_with("Tls: ")) << c.host << ": " << failure;
      EXPECT_TRUE(isClosed(fd));
    }
  }
}

TEST_F(Tls, CertificateProblemsFailAndCloseTheSocket) {
  const auto& certs = testCertificates();
  struct {
    const KeyPair& pair;
    std::string host;
    std::string message;
  } cases[] = {
      {certs.other_host, "localhost", "SSL Certificate check failed."},
      {certs.localhost, "other.example", "SSL Certificate check failed."},
      {certs.localhost, std::string("localhost\0.evil", 15), "SSL Certificate check failed."},
      // Only one dot at the end is the root's: two, or dots alone, name no host.
      {certs.other_host, "localhost.", "SSL Certificate check failed."},
      {certs.localhost, "localhost..", "SSL Certificate check failed."},
      {certs.localhost, ".", "SSL Certificate check failed."},
      {certs.self_signed, "localhost", "error:...:certificate verify failed"},
      {certs.expired, "localhost", "error:...:certificate verify failed"},
  };
  for (const auto& c : cases) {
    OpensslServer server(c.pair);
    const int fd = connectLoopback(server.port());
    std::string trace;
    const std::string failure =
        failureOf([&] { tls::connect(page::Socket(fd), c.host, context()); }, &trace);
    EXPECT_EQ(failureText(FailureKind::Tls, c.message), withoutLibraryCodes(failure)) << c.host;
    EXPECT_NE(std::string::npos, trace.find("[[reraised from:\n")) << trace;
    EXPECT_TRUE(isClosed(fd));
  }
}

TEST_F(Tls, EndingsAfterTheHandshake) {
  using Ending = ScriptedTlsServer::Ending;
  struct {
    Ending ending;
    bool fails;
    std::string message;
    std::string client_end;  // what the server then sees of the close ("": not watched)
  } cases[] = {
      {Ending::CloseNotify, false, "", "close notification"},
      // A reset counts as the connection closing.
      {Ending::Reset, false, "", ""},
      // Without close notification the end could be a cut: the library calls it an error,
      // after which the client sends none either. Where an answer has yet to start, nothing
      // can have been cut, and the end is the closing.
      {Ending::NoCloseNotify, true, "error:...:unexpected eof while reading",
       "no close notification"},
  };
  for (const auto& c : cases) {
    for (const bool answer_start : {false, true}) {
      ScriptedTlsServer server("hello", c.ending, true, !c.client_end.empty());
      auto transport =
          tls::connect(page::Socket(connectLoopback(server.port())), "localhost", context());
      transport->writeAll("hi\r\n\r\n");
      char reply[5];
      for (std::size_t got = 0; got < sizeof reply;) {
        got += transport->readSome(reply + got, sizeof reply - got);
      }
      EXPECT_EQ("hello", std::string(reply, sizeof reply));
      transport->writeAll("done");
      std::string rest;
      const std::string failure = failureOf([&] {
        if (answer_start) {
          rest.assign(reply, transport->readAnswerStart(reply, sizeof reply));
        }
        rest += readToEnd(*transport);
      });
      const bool fails = c.fails && !answer_start;
      EXPECT_EQ(fails ? failureText(FailureKind::Tls, c.message) : std::string(kNoFailure),
                withoutLibraryCodes(failure))
          << answer_start;
      EXPECT_EQ("", rest);
      if (!fails) {
        // Writing after the peer's end (to a peer that has gone, after the reset) ends
        // quietly, and reading still finds the end.
        EXPECT_EQ(kNoFailure, failureOf([&] {
                    transport->writeAll(std::string(1 << 20, 'x'));
                    EXPECT_EQ(0u, transport->readSome(reply, sizeof reply));
                  }));
      }
      transport->close();
      EXPECT_EQ(c.client_end, server.clientEnd()) << answer_start;
    }
  }
}

TEST_F(Tls, BrokenHandshakesFail) {
  struct {
    std::string label;
    std::function<void(int)> script;
    FailureKind kind;
    std::string message;
  } cases[] = {
      {"closes after the client hello",
       [](int fd) {
         char hello[4096];
         if (::read(fd, hello, sizeof hello) < 0) {
           return;
         }
       },
       FailureKind::Tls, "error:...:unexpected eof while reading"},
      {"speaks plain HTTP",
       [](int fd) {
         char hello[4096];
         if (::read(fd, hello, sizeof hello) < 0) {
           return;
         }
         const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
         if (::write(fd, reply.data(), reply.size()) < 0) {
           return;
         }
       },
       FailureKind::Tls, "error:...:wrong version number"},
      {"answers with a close notification",
       [](int fd) {
         char hello[4096];
         if (::read(fd, hello, sizeof hello) < 0) {
           return;
         }
         // An alert record in the clear: warning level, close_notify.
         const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x00};
         if (::write(fd, alert, sizeof alert) < 0) {
           return;
         }
         if (::read(fd, hello, sizeof hello) < 0) {
           return;
         }
       },
       FailureKind::Tls, "TLS/SSL connection failed to initiate, socket closed prematurely."},
      {"resets",
       [](int fd) {
         char hello[4096];
         if (::read(fd, hello, sizeof hello) < 0) {
           return;
         }
         linger abort{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
       },
       FailureKind::System, "Connection reset by peer\nIO error has occurred in the BIO layer"},
  };
  for (const auto& c : cases) {
    auto server = ScriptedServer::onConnection(c.script);
    const int fd = connectLoopback(server.port());
    std::string trace;
    const std::string failure =
        failureOf([&] { tls::connect(page::Socket(fd), "localhost", context()); }, &trace);
    EXPECT_EQ(failureText(c.kind, c.message), withoutLibraryCodes(failure)) << c.label;
    EXPECT_NE(std::string::npos, trace.find("[[reraised from:\n")) << c.label;
    EXPECT_TRUE(isClosed(fd)) << c.label;
  }
}

TEST(TlsCaSearch, CandidatesInOfferOrder) {
  testing_support::TempDir s;
  const std::string bundle = s.write("bundle.crt");
  s.write("hashed/b.pem");
  s.write("hashed/a1b2c3d4.0");
  s.write("hashed/.hidden");
  std::filesystem::create_directories(s.path() + "/hashed/sub.0");
  s.write("plain/z");
  s.write("plain/m.txt");
  s.write("plain.d/x");
  std::filesystem::create_directories(s.path() + "/emptydir");
  const std::string places[] = {
      s.path() + "/missing.pem", bundle,
      s.path() + "/hashed",      s.path() + "/plain",
      s.path() + "/hashed.crt",  s.path() + "/none",
      s.path() + "/emptydir",
      s.path() + "/plain.d/x",  // neither a bundle name nor a directory
  };
  std::vector<std::string_view> views(std::begin(places), std::end(places));
  using C = tls::CaCandidate;
  const std::vector<C> expected = {
      {bundle, false},
      {s.path() + "/hashed", true},
      {s.path() + "/hashed/a1b2c3d4.0", false},
      {s.path() + "/hashed/b.pem", false},
      {s.path() + "/plain/m.txt", false},
      {s.path() + "/plain/z", false},
  };
  EXPECT_EQ(expected, tls::caCandidates(views));
}

TEST_F(Tls, FirstAcceptedCandidateSuppliesTheTrustedCas) {
  const auto& certs = testCertificates();
  testing_support::TempDir s;
  const std::string empty = s.write("empty.pem");
  // Sorted glob order: the junk file is offered and refused before the CA bundle.
  const std::string junk_dir = s.path() + "/dir";
  s.write("dir/a-junk", "not a certificate\n");
  s.write("dir/b-ca", testing_support::readFile(certs.ca));
  // A hashed directory is accepted as such, the certificates read when needed.
  testing_support::ProcessOptions hash;
  hash.argv = {testing_support::findProgram("openssl"), "x509", "-hash", "-noout", "-in", certs.ca};
  const std::string name = testing_support::runProcess(hash).out.substr(0, 8) + ".0";
  s.write("hashed/" + name, testing_support::readFile(certs.ca));
  const std::string hashed_dir = s.path() + "/hashed";
  struct {
    std::vector<std::string_view> places;
  } cases[] = {{{empty, junk_dir}}, {{hashed_dir}}};
  for (const auto& c : cases) {
    const tls::Context made = tls::makeContext(c.places);
    OpensslServer server(certs.localhost);
    auto transport = tls::connect(page::Socket(connectLoopback(server.port())), "localhost", made);
    transport->writeAll("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(readToEnd(*transport).starts_with("HTTP/1.0 200 ok"));
  }
}

TEST_F(Tls, NoAcceptedCandidateMakesNoContextWhateverTheEnvironment) {
  testing_support::TempDir s;
  const std::string empty = s.write("empty.crt");
  s.write("dir/junk", "x");
  const std::string junk_dir = s.path() + "/dir";
  ::setenv("SSL_CERT_FILE", testCertificates().ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", testCertificates().directory.c_str(), 1);
  const std::string_view places[] = {empty, junk_dir, "/nonexistent/ca.pem"};
  const std::string failure = failureOf([&] { tls::makeContext(places); });
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_EQ("InputOutput: No SSL/TLS CA certificates found.", failure);
}

// The check before a kept connection is used again: decrypted bytes the library still holds
// are input as much as bytes at the socket, and can be taken without waiting.
TEST_F(Tls, HeldBytesCountAsWaitingInput) {
  ScriptedTlsServer server("hello world", ScriptedTlsServer::Ending::CloseNotify, true);
  auto transport =
      tls::connect(page::Socket(connectLoopback(server.port())), "localhost", context());
  // Right after the handshake the server's session tickets may be waiting: no check here.
  transport->writeAll("hi\r\n\r\n");
  // The reply comes in one record; reading a part of it leaves the rest in the library.
  char part[5];
  ASSERT_EQ(sizeof part, transport->readSome(part, sizeof part));
  EXPECT_EQ("hello", std::string(part, sizeof part));
  EXPECT_TRUE(transport->inputWaiting());
  char rest[64];
  const std::size_t count = transport->readSomeNow(rest, sizeof rest);
  EXPECT_EQ(" world", std::string(rest, count));
  EXPECT_FALSE(transport->inputWaiting());
  EXPECT_EQ(0u, transport->readSomeNow(rest, sizeof rest));
  transport->writeAll("done");
  EXPECT_EQ("", readToEnd(*transport));
  transport->close();
}

// An address parser stops at a NUL and would take what is before it for the whole host: a
// host holding one is a name, and no name holding a NUL matches a certificate.
TEST_F(Tls, AHostHoldingANulIsNoAddress) {
  using namespace std::string_literals;
  for (const std::string& host : {"127.0.0.1\0x"s, "localhost\0.example"s}) {
    OpensslServer server(testCertificates().localhost);
    EXPECT_EQ(
        "Tls: SSL Certificate check failed.", failureOf([&] {
          tls::connect(page::Socket(connectLoopback(server.port())), host, context())->close();
        }));
    server.finish();
  }
}

TEST(TlsLoading, StopTextNamesThePatternOfTheNamesTried) {
  EXPECT_TRUE(tls::loadStopText(tls::kCryptoNames)
                  .starts_with("could not load: "
                               "libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|"
                               ".46|.45|.44|.43|.41|.39|.38|.10|)\nhint: "));
  const std::string ssl = tls::loadStopText(tls::kSslNames);
  EXPECT_TRUE(ssl.starts_with(
      "could not load: "
      "libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|"
      ".10|)\nhint: "))
      << ssl;
  EXPECT_EQ(2, std::count(ssl.begin(), ssl.end(), '\n'));
}

TEST(TlsLoadingDeathTest, MissingLibrariesAndFunctionsStopTheProgram) {
  const std::string_view absent[] = {"libscrap-absent.so.7", "libscrap-absent.so"};
  const std::string_view no_crypto[] = {"libm.so.6"};
  const std::string_view crypto[] = {"libcrypto.so.3"};
  EXPECT_EXIT(tls::loadLibrary(absent, tls::kSslNames), testing::ExitedWithCode(1),
              "^could not load: libscrap-absent\\.so\\(\\.7\\|\\)\nhint: [^\n]+\n$");
  EXPECT_EXIT(tls::loadLibrary(crypto, absent), testing::ExitedWithCode(1),
              "^could not load: libscrap-absent\\.so");
  EXPECT_EXIT(tls::loadLibrary(no_crypto, tls::kSslNames), testing::ExitedWithCode(1),
              "^could not import: ERR_peek_last_error\n$");
  // The crypto library has no TLS functions.
  EXPECT_EXIT(tls::loadLibrary(crypto, crypto), testing::ExitedWithCode(1),
              "^could not import: SSL_CTX_new\n$");
}

}  // namespace
