#pragma once
// Servers on loopback for TLS tests: `openssl s_server`, nginx, and a raw TCP server that
// plays a script. Each is stopped and reaped by its destructor, so a failed assertion
// leaves nothing running.

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

#include "helpers/tls_certs.hpp"

namespace testing_support {

// A connected TCP socket to the loopback address of `family` (AF_INET or AF_INET6). Reads
// give up after ten seconds, so a server that stalls fails a test instead of hanging it.
int connectLoopback(int port, int family = AF_INET);

// Whether ::1 can be bound here.
bool hasIpv6Loopback();

// `openssl s_server` on a loopback port chosen by the system, serving one connection with
// its status page and announcing the server names it is sent.
class OpensslServer {
 public:
  explicit OpensslServer(const KeyPair& pair, int family = AF_INET);
  ~OpensslServer();
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  int port() const { return port_; }
  // Waits for the server to end (after its one connection) and returns all it printed.
  std::string finish();
  // From finish(): whether the client sent `name` as its server name.
  bool sawServerName(const std::string& name);
  // From finish(): whether the client sent any server name.
  bool sawAnyServerName();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::string printed_;
};

// Accepts one connection on a loopback port and runs `script` on it in a thread; the
// socket is closed after the script returns.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A TLS peer on the loaded library itself (the server side of the same OpenSSL), with the
// localhost certificate of the test CA, for exact endings. On its one connection it reads up
// to an empty line, writes `reply`, with `await_second_message` reads once more (so a reset
// cannot overtake the reply), and then ends as `ending` says.
class ScriptedTlsServer {
 public:
  enum class Ending { CloseNotify, NoCloseNotify, Reset };

  ScriptedTlsServer(std::string reply, Ending ending, bool await_second_message = false);
  int port() const { return raw_.port(); }

 private:
  RawServer raw_;
};

// nginx serving files from root() over TLS with `pair` and over plain HTTP, on loopback
// sockets this process binds (port 0) and hands over, so no port is ever guessed. Each
// request is logged with the server name the client sent.
class NginxServer {
 public:
  // `tls_server_extra` is added inside the TLS server block (e.g. a location); "{tls}" and
  // "{plain}" in it stand for the two port numbers.
  explicit NginxServer(const KeyPair& pair, const std::string& tls_server_extra = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int tlsPort() const { return tls_port_; }
  int plainPort() const { return plain_port_; }
  const std::string& root() const { return root_; }
  // Stops the server and returns its access log: one line per request, the server name
  // ("-" when none), a space, the request line.
  std::string stopAndReadLog();

 private:
  std::string directory_;
  std::string root_;
  pid_t pid_ = -1;
  int tls_port_ = 0;
  int plain_port_ = 0;
};

}  // namespace testing_support
