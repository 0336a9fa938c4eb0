#include "page/net/tls.hpp"

#include <arpa/inet.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include "page/net/tls_library.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page::tls {

namespace {

using support::Failure;
using support::FailureKind;

constexpr std::string_view kCaPlaceList[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/etc/pki/tls/certs",
    "/data/data/com.termux/files/usr/etc/tls/cert.pem",
    "/system/etc/security/cacerts",
};

constexpr const char* kCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

constexpr const char* kCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Kept for the whole run, never freed.
const Context* g_default_context = nullptr;

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The regular files matching `pattern`, in the sorted order glob gives them.
std::vector<std::string> regularFiles(const std::string& pattern) {
  std::vector<std::string> files;
  glob_t found{};
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      std::string path = found.gl_pathv[i];
      if (isRegularFile(path)) {
        files.push_back(std::move(path));
      }
    }
  }
  ::globfree(&found);
  return files;
}

// Without brackets, as an address parser takes it.
std::string bareAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

bool isIpLiteral(const std::string& address) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

[[noreturn]] void raiseTls(std::string message) {
  throw Failure(FailureKind::Tls, std::move(message));
}

enum class Call { Handshake, Read, Write };

class Connection final : public Transport {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() override { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start(std::string_view host, const Context& context) {
    const Library& lib = library();
    ssl_ = lib.SSL_new(context.handle());
    if (ssl_ == nullptr) {
      raiseTls(errorText());
    }
    if (lib.SSL_set_fd(ssl_, fd_) != 1) {
      raiseTls(errorText());
    }
    const std::string address = bareAddress(host);
    const bool ip_literal = isIpLiteral(address);
    std::string name(host);
    if (!name.empty() && !ip_literal) {
      lib.SSL_ctrl(ssl_, kCtrlSetServerName, kNameTypeHostName, name.data());
    }
    lib.ERR_clear_error();
    errno = 0;
    const int result = lib.SSL_connect(ssl_);
    if (result != 1) {
      raiseCallError(result, errno, Call::Handshake);
      raiseTls(errorText());  // not reached: every handshake error raises
    }
    checkPeer(name, address, ip_literal);
  }

  std::size_t readSome(char* buffer, std::size_t capacity) override {
    if (ssl_ == nullptr || peer_gone_ || capacity == 0) {
      return 0;
    }
    const int count = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    errno = 0;
    const int result = library().SSL_read(ssl_, buffer, count);
    if (result > 0) {
      return static_cast<std::size_t>(result);
    }
    raiseCallError(result, errno, Call::Read);
    return 0;
  }

  void writeAll(std::string_view bytes) override {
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
        raiseCallError(result, errno, Call::Write);
      }
      return;
    }
  }

  void close() override {
    if (ssl_ != nullptr) {
      const Library& lib = library();
      if (!fatal_ && !inHandshake()) {
        shutdownQuietly();
      }
      lib.SSL_free(ssl_);
      ssl_ = nullptr;
      lib.ERR_clear_error();
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  bool isOpen() const override { return fd_ >= 0; }

 private:
  // Raises the failure for a call that did not succeed, by the library's error code.
  // Returns when the outcome means the peer has closed the connection.
  void raiseCallError(int result, int saved_errno, Call call) {
    const Library& lib = library();
    switch (lib.SSL_get_error(ssl_, result)) {
    case kErrorSsl: fatal_ = true; raiseTls(errorText());
    case kErrorWantRead:
    case kErrorWantWrite:
    case kErrorWantConnect:
    case kErrorWantAccept: raiseTls("Not enough data on socket.");
    case kErrorWantX509Lookup: raiseTls("Function for x509 lookup has been called.");
    case kErrorSyscall:
      fatal_ = true;
      // A peer gone after the handshake is the end of the stream. During the handshake it is
      // a failure: an unverified session must never pass for a connection.
      if (call != Call::Handshake && (saved_errno == ECONNRESET || saved_errno == EPIPE)) {
        peer_gone_ = true;
        return;
      }
      if (lib.ERR_peek_last_error() == 0) {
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
      // After the handshake this is the peer's close notification: the orderly end, for a
      // read as for a write that follows it.
      if (call != Call::Handshake) {
        return;
      }
      raiseTls("TLS/SSL connection failed to initiate, socket closed prematurely.");
    default: raiseTls("Unknown Error");
    }
  }

  void checkPeer(const std::string& name, const std::string& address, bool ip_literal) {
    using GetPeer = X509Certificate*(const Ssl*);
    auto* get_peer = reinterpret_cast<GetPeer*>(optionalSymbol("SSL_get1_peer_certificate"));
    if (get_peer == nullptr) {
      get_peer = reinterpret_cast<GetPeer*>(optionalSymbol("SSL_get_peer_certificate"));
    }
    if (get_peer == nullptr) {
      raiseTls("SSL import failed");
    }
    X509Certificate* certificate = get_peer(ssl_);
    if (certificate == nullptr) {
      raiseTls("No SSL certificate found.");
    }
    const Library& lib = library();
    int match = 0;
    if (ip_literal) {
      // A trusted chain alone would accept any certificate of any trusted CA for any
      // address, so the address must be named in the certificate too.
      using CheckIp = int(X509Certificate*, const char*, unsigned);
      auto* check_ip = reinterpret_cast<CheckIp*>(optionalSymbol("X509_check_ip_asc"));
      if (check_ip == nullptr) {
        lib.X509_free(certificate);
        requiredSymbol("X509_check_ip_asc");
      }
      match = check_ip(certificate, address.c_str(), 0);
    } else {
      match =
          lib.X509_check_host(certificate, name.data(), name.size(), kCheckAlwaysSubject, nullptr);
    }
    lib.X509_free(certificate);
    // Only 1 is a match: 0 is a mismatch, negative results are errors (a NUL in the name).
    if (match != 1) {
      raiseTls("SSL Certificate check failed.");
    }
  }

  bool inHandshake() const {
    if (auto* in_init = reinterpret_cast<int (*)(const Ssl*)>(optionalSymbol("SSL_in_init"))) {
      return in_init(ssl_) != 0;
    }
    if (auto* state = reinterpret_cast<int (*)(const Ssl*)>(optionalSymbol("SSL_state"))) {
      // Older libraries: the connect and accept bits mark a handshake in progress.
      constexpr int kStateInit = 0x1000 | 0x2000;
      return (state(ssl_) & kStateInit) != 0;
    }
    return false;
  }

  // One close notification, not waiting for the peer's. SIGPIPE is blocked for the call and
  // a SIGPIPE it raised is taken off the queue, so a peer that has gone stops nothing.
  void shutdownQuietly() {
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

  int fd_;
  Ssl* ssl_ = nullptr;
  // Set by a fatal error: such a connection gets no close notification.
  bool fatal_ = false;
  // Set by a reset or broken pipe: later reads see the end, later writes do nothing.
  bool peer_gone_ = false;
};

void configure(SslContext* context) {
  const Library& lib = library();
  if (lib.SSL_CTX_set_cipher_list(context, kCipherList) != 1) {
    raiseTls(errorText());
  }
  const unsigned long version = versionNumber();
  if (version >= 0x10101000UL && version != 0x20000000UL) {
    using SetSuites = int(SslContext*, const char*);
    auto* set_suites = reinterpret_cast<SetSuites*>(requiredSymbol("SSL_CTX_set_ciphersuites"));
    if (set_suites(context, kCipherSuites) != 1) {
      raiseTls(errorText());
    }
  }
  if (version <= 0x100FFFFFUL || version == 0x20000000UL) {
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
  throw Failure(FailureKind::Io, "No SSL/TLS CA certificates found.");
}

}  // namespace

const std::span<const std::string_view> kCaPlaces{kCaPlaceList};

Context::~Context() {
  // The free function is not among the required ones; without it the context stays.
  using Free = void(SslContext*);
  if (handle_ != nullptr) {
    if (auto* free = reinterpret_cast<Free*>(optionalSymbol("SSL_CTX_free"))) {
      free(handle_);
    }
  }
}

std::vector<CaCandidate> caCandidates(std::span<const std::string_view> ca_places) {
  std::vector<CaCandidate> candidates;
  for (std::string_view place : ca_places) {
    std::string path(place);
    if (place.ends_with(".pem") || place.ends_with(".crt")) {
      if (isRegularFile(path)) {
        candidates.push_back({std::move(path), false});
      }
      continue;
    }
    if (!isDirectory(path)) {
      continue;
    }
    if (!regularFiles(path + "/*.0").empty()) {
      candidates.push_back({path, true});
    }
    for (std::string& file : regularFiles(path + "/*")) {
      candidates.push_back({std::move(file), false});
    }
  }
  return candidates;
}

Context makeContext(std::span<const std::string_view> ca_places) {
  support::Frame frame{"makeContext"};
  raiseInitFailure();
  using GetMethod = const SslMethod*();
  auto* get_method = reinterpret_cast<GetMethod*>(optionalSymbol("TLS_method"));
  if (get_method == nullptr) {
    get_method = reinterpret_cast<GetMethod*>(optionalSymbol("SSLv23_method"));
  }
  if (get_method == nullptr) {
    throw Failure(FailureKind::Library, "Could not load TLS_method nor SSLv23_method");
  }
  const SslMethod* method = get_method();
  SslContext* context = method != nullptr ? library().SSL_CTX_new(method) : nullptr;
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

std::unique_ptr<Transport> connect(int fd, std::string_view host, const Context& context) {
  support::Frame frame{"connect"};
  auto connection = std::make_unique<Connection>(fd);
  try {
    connection->start(host, context);
  } catch (Failure& failure) {
    connection->close();
    failure.noteReraise();
    throw;
  }
  return connection;
}

std::unique_ptr<Transport> connect(int fd, std::string_view host) {
  if (g_default_context == nullptr) {
    ::close(fd);
    throw Failure(FailureKind::Assertion, "the default TLS context has not been made");
  }
  return connect(fd, host, *g_default_context);
}

}  // namespace page::tls
