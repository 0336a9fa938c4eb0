#pragma once
// A real nginx for tests: its own temporary prefix and configuration, serving a folder over
// plain HTTP on a loopback socket this process binds (port 0) and hands over, so no port is
// ever guessed, and with a key pair over TLS too. Stopped and its files removed by the
// destructor.

#include <memory>
#include <string>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_certs.hpp"

namespace testing_support {

class Nginx {
 public:
  // True when the nginx program is installed.
  static bool available();
  // Serves `root` (empty: a fresh folder, root()) over plain HTTP and, with `tls` (not
  // owned), over TLS too; `locations` is added to each server block, with "{plain}" and
  // "{tls}" in it standing for the two port numbers. Throws std::runtime_error when nginx
  // rejects its configuration or cannot be started.
  static std::unique_ptr<Nginx> start(const std::string& root, const std::string& locations = {},
                                      const KeyPair* tls = nullptr);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return plain_port_; }
  int tlsPort() const { return tls_port_; }  // 0 without TLS
  const std::string& root() const { return root_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const;
  // Stops the server (what it completed is logged first) and returns its access log: one
  // line per request, the server name the client sent ("-": none), a space, the request line.
  std::string stopAndReadLog();
  // Stops the server and returns one line per request: the connection's serial number, the
  // user agent ("-": none), the request line, each followed by a space but the last.
  std::string stopAndReadConnections();

 private:
  Nginx() = default;
  void stop();

  TempDir prefix_;  // configuration, logs and, by default, the served folder
  std::string root_;
  int plain_port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace testing_support

// Skips the current test when nginx is not installed.
#define SKIP_WITHOUT_NGINX()                                                     \
  do {                                                                           \
    if (!testing_support::Nginx::available()) {                                  \
      GTEST_SKIP() << "nginx is not installed (Debian package nginx); skipping"; \
    }                                                                            \
  } while (false)
