// TLS client sessions over the library loaded at run time: the client context (method,
// ciphers, peer verification, and the trusted CAs of the first candidate the CA search offers
// that the library accepts), the process-wide default context, and the connection (handshake
// with server name and the certificate's host name or address check, reads, writes and a
// shutdown that leaves no SIGPIPE behind). Where the CAs are looked for is in ca_search.cpp.
#include "page/net/tls.hpp"

#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include "page/net/ca_search.hpp"
#include "page/net/tcp.hpp"
#include "page/net/tls_library.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page::tls {

namespace {

using support::Failure;
using support::FailureKind;

constexpr const char* kCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

constexpr const char* kCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// 1.1.1, the first version with TLS 1.3, whose cipher suites are set apart from the list.
constexpr unsigned long kFirstWithTls13 = 0x10101000UL;
// Any 1.0.x: from 1.1.0 on the library picks ECDH curves itself and the switch is gone.
constexpr unsigned long kLastWithEcdhSwitch = 0x100FFFFFUL;
// The number a fork of the library reports whatever its release, so nothing can be read off
// it: it takes the ECDH switch and not the separate suite list.
constexpr unsigned long kForkVersion = 0x20000000UL;
// SSL_state bits of older libraries that mark a handshake in progress (connect, accept).
constexpr int kStateInHandshake = 0x1000 | 0x2000;

// Kept for the whole run, never freed.
const Context* g_default_context = nullptr;

// Without brackets, as an address parser takes it.
std::string bareAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// The host as a name for the server and the certificate: one dot at the end is the root's,
// which names the same host and is never part of either. Two dots, or dots alone, name no
// host and stay as they are, to fail as such.
std::string_view withoutRootDot(std::string_view host) {
  if (host.size() >= 2 && host.back() == '.' && host[host.size() - 2] != '.') {
    host.remove_suffix(1);
  }
  return host;
}

bool isIpLiteral(const std::string& address) {
  unsigned char bytes[16];
  // The parser would stop at a NUL and take what is before it for the whole host.
  if (address.find('\0') != std::string::npos) {
    return false;
  }
  return ::inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

[[noreturn]] void raiseTls(std::string message) {
  throw Failure(FailureKind::Tls, std::move(message));
}

class Connection final : public Transport {
 public:
  explicit Connection(Socket socket) : socket_(std::move(socket)) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Binds a TLS session to the socket and runs the handshake and the peer check for `host`.
  void start(std::string_view host, const Context& context);

  std::size_t readSome(char* buffer, std::size_t capacity) override;
  // An end without the close notification, too, is the closing here.
  std::size_t readAnswerStart(char* buffer, std::size_t capacity) override;
  void writeAll(std::string_view bytes) override;
  void close() override;
  bool isOpen() const override { return socket_.isOpen(); }
  // Told at the socket: a server ending a TLS connection ends its TCP stream too.
  bool peerHasClosed() const override { return socketPeerHasClosed(socket_.fd()); }
  // Decrypted bytes the library holds, or anything at the socket (a record not yet opened).
  bool inputWaiting() const override;
  // Only what the library already holds decrypted: reading a record from the socket could
  // wait for the rest of it.
  std::size_t readSomeNow(char* buffer, std::size_t capacity) override;
  // Only the close notification vouches for the end: a reset, which anyone on the path can
  // send, fails here as it would have where it was met.
  void confirmClosing() override;

 private:
  // readSome, or readAnswerStart with `any_end`.
  std::size_t read(char* buffer, std::size_t capacity, bool any_end);
  // For a read that did not succeed: whether the stream ended without the close notification.
  bool endedWithoutNotification(int result) const;
  // For a read or write that did not succeed: returns when the library's error code means
  // the peer has closed the connection, else raises the failure for that code.
  void raiseUnlessPeerClosed(int result, int saved_errno);
  // The failure for a call that did not succeed, by the library's error code.
  [[noreturn]] void raiseCallFailure(int code, int result, int saved_errno);
  // The certificate the peer shows now, owned by the caller (one reference), or null; raises
  // "SSL import failed" when the library has neither peer-certificate function.
  X509Certificate* peerCertificate() const;
  void checkPeer(const std::string& name, const std::string& address, bool ip_literal);
  // Raises a TLS failure when the certificate shown now is not the one checked at the
  // handshake: a renegotiation may show another, which no name check has seen.
  void checkSameCertificate();
  // Notes that the peer went by a reset, broken pipe or an end without the close
  // notification: fatal, and the end of the stream for later reads and writes.
  void markPeerGone(int result, int saved_errno);
  bool inHandshake() const;
  void shutdownQuietly();

  Socket socket_;
  Ssl* ssl_ = nullptr;
  // Set by a fatal error: such a connection gets no close notification.
  bool fatal_ = false;
  // Set by a reset or broken pipe: later reads see the end, later writes do nothing.
  bool peer_gone_ = false;
  // The call's result and error number when the peer went so, for confirmClosing.
  int gone_result_ = 0;
  int gone_errno_ = 0;
  // The certificate checked at the handshake, owned (one reference).
  X509Certificate* certificate_ = nullptr;
};

Connection::~Connection() {
  close();
  if (certificate_ != nullptr) {
    library().X509_free(certificate_);
  }
}

void Connection::start(std::string_view host, const Context& context) {
  const Library& lib = library();
  ssl_ = lib.SSL_new(context.handle());
  if (ssl_ == nullptr) {
    raiseTls(errorText());
  }
  if (lib.SSL_set_fd(ssl_, socket_.fd()) != 1) {
    raiseTls(errorText());
  }
  std::string name(withoutRootDot(host));
  const std::string address = bareAddress(name);
  const bool ip_literal = isIpLiteral(address);
  if (!name.empty() && !ip_literal) {
    lib.SSL_ctrl(ssl_, kCtrlSetServerName, kNameTypeHostName, name.data());
  }
  lib.ERR_clear_error();
  errno = 0;
  const int result = lib.SSL_connect(ssl_);
  if (result != 1) {
    // Even a peer that closes is a failure here: an unverified session must never pass for
    // a connection.
    raiseCallFailure(lib.SSL_get_error(ssl_, result), result, errno);
  }
  checkPeer(name, address, ip_literal);
}

std::size_t Connection::readSome(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, false);
}

std::size_t Connection::readAnswerStart(char* buffer, std::size_t capacity) {
  return read(buffer, capacity, true);
}

std::size_t Connection::read(char* buffer, std::size_t capacity, bool any_end) {
  if (ssl_ == nullptr || peer_gone_ || capacity == 0) {
    return 0;
  }
  const int count = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  errno = 0;
  const int result = library().SSL_read(ssl_, buffer, count);
  if (result > 0) {
    checkSameCertificate();
    return static_cast<std::size_t>(result);
  }
  const int saved_errno = errno;
  if (any_end && endedWithoutNotification(result)) {
    // Ended like a reset: the library's report of it is no failure here.
    markPeerGone(result, saved_errno);
    library().ERR_clear_error();
    return 0;
  }
  raiseUnlessPeerClosed(result, saved_errno);
  return 0;
}

bool Connection::endedWithoutNotification(int result) const {
  const Library& lib = library();
  const int code = lib.SSL_get_error(ssl_, result);
  const unsigned long queued = lib.ERR_peek_last_error();
  // Newer libraries queue an error for it; older ones call it a failed system call with
  // nothing queued and nothing read.
  return (code == kErrorSsl && isUnexpectedEof(queued)) ||
         (code == kErrorSyscall && result == 0 && queued == 0);
}

void Connection::writeAll(std::string_view bytes) {
  while (!bytes.empty() && ssl_ != nullptr && !peer_gone_) {
    const int count = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    errno = 0;
    const int result = library().SSL_write(ssl_, bytes.data(), count);
    if (result > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(result));
      continue;
    }
    // Nothing transferred: the peer has gone; the response read meets the closed stream.
    if (result < 0) {
      raiseUnlessPeerClosed(result, errno);
    }
    return;
  }
}

void Connection::close() {
  if (ssl_ != nullptr) {
    const Library& lib = library();
    if (!fatal_ && !inHandshake()) {
      shutdownQuietly();
    }
    lib.SSL_free(ssl_);
    ssl_ = nullptr;
    lib.ERR_clear_error();
  }
  socket_.close();
}

void Connection::raiseUnlessPeerClosed(int result, int saved_errno) {
  const int code = library().SSL_get_error(ssl_, result);
  // The peer's close notification: the orderly end, for a read as for a write after it.
  if (code == kErrorZeroReturn) {
    return;
  }
  // A reset or broken pipe after the handshake is the end of the stream too, but a fatal one.
  if (code == kErrorSyscall && (saved_errno == ECONNRESET || saved_errno == EPIPE)) {
    markPeerGone(result, saved_errno);
    return;
  }
  raiseCallFailure(code, result, saved_errno);
}

void Connection::markPeerGone(int result, int saved_errno) {
  fatal_ = true;
  peer_gone_ = true;
  gone_result_ = result;
  gone_errno_ = saved_errno;
}

bool Connection::inputWaiting() const {
  return (ssl_ != nullptr && library().SSL_pending(ssl_) > 0) || socketHasInput(socket_.fd());
}

std::size_t Connection::readSomeNow(char* buffer, std::size_t capacity) {
  if (ssl_ == nullptr || peer_gone_ || library().SSL_pending(ssl_) <= 0) {
    return 0;
  }
  return readSome(buffer, capacity);
}

void Connection::confirmClosing() {
  if (peer_gone_) {
    raiseCallFailure(kErrorSyscall, gone_result_, gone_errno_);
  }
}

void Connection::raiseCallFailure(int code, int result, int saved_errno) {
  switch (code) {
  case kErrorSsl: fatal_ = true; raiseTls(errorText());
  case kErrorWantRead:
  case kErrorWantWrite:
  case kErrorWantConnect:
  case kErrorWantAccept: raiseTls("Not enough data on socket.");
  case kErrorWantX509Lookup: raiseTls("Function for x509 lookup has been called.");
  case kErrorSyscall:
    fatal_ = true;
    if (library().ERR_peek_last_error() == 0) {
      if (result == 0) {
        support::raiseOs(
            saved_errno,
            "IO error has occurred because an EOF was observed that violates the protocol");
      }
      if (result == -1) {
        support::raiseOs(saved_errno, "IO error has occurred in the BIO layer");
      }
    }
    raiseTls(errorText());
  case kErrorZeroReturn:
    raiseTls("TLS/SSL connection failed to initiate, socket closed prematurely.");
  default: raiseTls("Unknown Error");
  }
}

X509Certificate* Connection::peerCertificate() const {
  const Library& lib = library();
  const auto get_peer = lib.SSL_get1_peer_certificate != nullptr ? lib.SSL_get1_peer_certificate
                                                                 : lib.SSL_get_peer_certificate;
  if (get_peer == nullptr) {
    raiseTls("SSL import failed");
  }
  return get_peer(ssl_);
}

void Connection::checkPeer(const std::string& name, const std::string& address, bool ip_literal) {
  const Library& lib = library();
  X509Certificate* certificate = peerCertificate();
  if (certificate == nullptr) {
    raiseTls("No SSL certificate found.");
  }
  // Kept for the whole connection, to hold every later handshake to it.
  certificate_ = certificate;
  int match = 0;
  if (ip_literal) {
    // A trusted chain alone would accept any certificate of any trusted CA for any
    // address, so the address must be named in the certificate too.
    if (lib.X509_check_ip_asc == nullptr) {
      throw Failure(FailureKind::Library, "could not find symbol: X509_check_ip_asc");
    }
    match = lib.X509_check_ip_asc(certificate, address.c_str(), 0);
  } else {
    // The subject's common name counts only for a certificate that names no DNS host among
    // its alternative names. A wildcard stands only for a whole leftmost label: no public CA
    // issues a partial one, so only a certificate made to match odd names carries one.
    match = lib.X509_check_host(certificate, name.data(), name.size(), kCheckNoPartialWildcards,
                                nullptr);
  }
  // Only 1 is a match: 0 is a mismatch, negative results are errors (a NUL in the name).
  if (match != 1) {
    raiseTls("SSL Certificate check failed.");
  }
}

void Connection::checkSameCertificate() {
  if (certificate_ == nullptr) {
    return;
  }
  const Library& lib = library();
  X509Certificate* now = peerCertificate();
  // Until a handshake replaces it, the session holds the very certificate checked.
  if (now == certificate_) {
    lib.X509_free(now);
    return;
  }
  if (now != nullptr && lib.X509_cmp == nullptr) {
    lib.X509_free(now);
    throw Failure(FailureKind::Library, "could not find symbol: X509_cmp");
  }
  const bool same = now != nullptr && lib.X509_cmp(now, certificate_) == 0;
  if (now != nullptr) {
    lib.X509_free(now);
  }
  if (!same) {
    raiseTls("SSL Certificate changed on renegotiation.");
  }
}

bool Connection::inHandshake() const {
  const Library& lib = library();
  if (lib.SSL_in_init != nullptr) {
    return lib.SSL_in_init(ssl_) != 0;
  }
  if (lib.SSL_state != nullptr) {
    return (lib.SSL_state(ssl_) & kStateInHandshake) != 0;
  }
  return false;
}

// One close notification, not waiting for the peer's. SIGPIPE is blocked for the call and
// a SIGPIPE it raised is taken off the queue, so a peer that has gone stops nothing.
void Connection::shutdownQuietly() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const int saved_errno = errno;
  library().SSL_shutdown(ssl_);
  if (!was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  errno = saved_errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void configure(SslContext* context) {
  const Library& lib = library();
  if (lib.SSL_CTX_set_cipher_list(context, kCipherList) != 1) {
    raiseTls(errorText());
  }
  const unsigned long version = versionNumber();
  if (version >= kFirstWithTls13 && version != kForkVersion) {
    if (lib.SSL_CTX_set_ciphersuites == nullptr) {
      throw Failure(FailureKind::Library, "could not find symbol: SSL_CTX_set_ciphersuites");
    }
    if (lib.SSL_CTX_set_ciphersuites(context, kCipherSuites) != 1) {
      raiseTls(errorText());
    }
  }
  if (version <= kLastWithEcdhSwitch || version == kForkVersion) {
    if (lib.SSL_CTX_ctrl(context, kCtrlSetEcdhAuto, 1, nullptr) != 1) {
      raiseTls(errorText());
    }
  }
  lib.SSL_CTX_set_verify(context, kVerifyPeer, nullptr);
  lib.SSL_CTX_ctrl(context, kCtrlMode, kModeAutoRetry, nullptr);
}

void loadTrustedCas(SslContext* context, std::span<const std::string_view> ca_places) {
  const Library& lib = library();
  for (const CaCandidate& candidate : caCandidates(ca_places)) {
    const char* file = candidate.directory ? nullptr : candidate.path.c_str();
    const char* directory = candidate.directory ? candidate.path.c_str() : nullptr;
    if (lib.SSL_CTX_load_verify_locations(context, file, directory) == 1) {
      return;
    }
    // A rejected candidate must not leave its errors for a later failure text.
    lib.ERR_clear_error();
  }
  throw Failure(FailureKind::InputOutput, "No SSL/TLS CA certificates found.");
}

}  // namespace

Context::~Context() {
  // The free function is not among the required ones; without it the context stays.
  if (handle_ != nullptr && library().SSL_CTX_free != nullptr) {
    library().SSL_CTX_free(handle_);
  }
}

Context makeContext(std::span<const std::string_view> ca_places) {
  support::Frame frame{"makeContext"};
  raiseInitFailure();
  const Library& lib = library();
  const auto get_method = lib.TLS_method != nullptr ? lib.TLS_method : lib.SSLv23_method;
  if (get_method == nullptr) {
    throw Failure(FailureKind::Library, "Could not load TLS_method nor SSLv23_method");
  }
  const SslMethod* method = get_method();
  SslContext* context = method != nullptr ? lib.SSL_CTX_new(method) : nullptr;
  if (context == nullptr) {
    raiseTls("Failed to create TLS context");
  }
  Context made(context);
  configure(context);
  loadTrustedCas(context, ca_places);
  return made;
}

void makeDefaultContext(std::span<const std::string_view> ca_places) {
  if (g_default_context == nullptr) {
    g_default_context = new Context(makeContext(ca_places));
  }
}

void makeDefaultContext() {
  makeDefaultContext(kCaPlaces);
}

std::unique_ptr<Transport> connect(Socket socket, std::string_view host, const Context& context) {
  support::Frame frame{"connect"};
  auto connection = std::make_unique<Connection>(std::move(socket));
  try {
    connection->start(host, context);
  } catch (Failure& failure) {
    connection->close();
    failure.noteReraise();
    throw;
  }
  return connection;
}

std::unique_ptr<Transport> connect(Socket socket, std::string_view host) {
  if (g_default_context == nullptr) {
    throw Failure(FailureKind::Assertion, "the default TLS context has not been made");
  }
  return connect(std::move(socket), host, *g_default_context);
}

}  // namespace page::tls
