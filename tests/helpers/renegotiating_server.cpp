// A TLS 1.2 server on 127.0.0.1 that renegotiates in the middle of its reply, showing a second
// certificate in the new handshake, built against the system's TLS library (the tool itself
// only loads it at run time and has no server side worth the name).
//
//   renegotiating_server CERT KEY SECOND_CERT SECOND_KEY FIRST_PART SECOND_PART
//
// Prints "PORT <n>" once it listens. On its one connection it reads the request up to its
// empty line, writes FIRST_PART, makes SECOND_CERT and SECOND_KEY its own, asks for a new
// handshake and waits for it, writes SECOND_PART and ends with a close notification. It then
// prints "renegotiated" when a full new handshake took place (no session was resumed), else
// what stopped it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::printf("failed: %s\n", what);
  ERR_print_errors_fp(stdout);
  std::fflush(stdout);
  return 1;
}

bool writeAll(SSL* ssl, const std::string& bytes) {
  return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                              static_cast<int>(bytes.size());
}

// A server context with the first certificate and key, set up so that a later handshake is a
// full one; null when they cannot be loaded.
SSL_CTX* makeContext(const char* certificate, const char* key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  // Renegotiation exists up to TLS 1.2 only. Without a session cache or tickets the new
  // handshake cannot resume the old session: it is a full one, with a certificate.
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  // Reads return once the new handshake is done, even with no data after it.
  SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
  return context;
}

// A socket listening on 127.0.0.1 at a free port, which it prints as "PORT <n>"; -1 when none.
int listenOnLoopback() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  std::printf("PORT %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  return listener;
}

// Reads the request up to its empty line; false when the connection ends first.
bool readRequest(SSL* ssl) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int count = SSL_read(ssl, buffer, sizeof buffer);
    if (count <= 0) {
      return false;
    }
    request.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

// Makes the second certificate and key the connection's own and runs a new handshake with
// them; null when done, else what stopped it.
const char* renegotiate(SSL* ssl, const char* certificate, const char* key) {
  if (SSL_use_certificate_file(ssl, certificate, SSL_FILETYPE_PEM) != 1 ||
      SSL_use_PrivateKey_file(ssl, key, SSL_FILETYPE_PEM) != 1) {
    return "the second certificate";
  }
  if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) {
    return "asking for a new handshake";
  }
  // The client takes the request in its next read and starts the handshake, which this side
  // runs inside its reads.
  char buffer[4096];
  while (SSL_renegotiate_pending(ssl) == 1) {
    const int count = SSL_read(ssl, buffer, sizeof buffer);
    if (count <= 0 && SSL_get_error(ssl, count) != SSL_ERROR_WANT_READ) {
      return "the new handshake";
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s CERT KEY SECOND_CERT SECOND_KEY FIRST_PART SECOND_PART\n",
                 argv[0]);
    return 2;
  }
  SSL_CTX* context = makeContext(argv[1], argv[2]);
  if (context == nullptr) {
    return fail("the first certificate");
  }
  const int listener = listenOnLoopback();
  if (listener < 0) {
    return fail("listen");
  }
  const int fd = ::accept(listener, nullptr, nullptr);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    return fail("the first handshake");
  }
  if (!readRequest(ssl)) {
    return fail("reading the request");
  }
  if (!writeAll(ssl, argv[5])) {
    return fail("writing the first part");
  }
  if (const char* stopped = renegotiate(ssl, argv[3], argv[4])) {
    return fail(stopped);
  }
  const bool resumed = SSL_session_reused(ssl) == 1;
  if (!writeAll(ssl, argv[6])) {
    return fail("writing the second part");
  }
  SSL_shutdown(ssl);
  std::printf(resumed ? "resumed\n" : "renegotiated\n");
  std::fflush(stdout);
  SSL_free(ssl);
  ::close(fd);
  ::close(listener);
  SSL_CTX_free(context);
  return 0;
}
