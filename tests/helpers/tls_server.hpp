#pragma once
// TLS servers on loopback: `openssl s_server`, and a scripted TLS peer on the loaded library
// itself. Each is stopped by its destructor, so a failed assertion leaves nothing running.
// nginx over TLS is in helpers/nginx.hpp; raw TCP peers are in helpers/scripted_server.hpp.

#include <sys/socket.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/tls_certs.hpp"

namespace page::tls {
struct SslContext;
}

namespace testing_support {

// `openssl s_server` on a loopback port chosen by the system, serving one connection with
// its status page and announcing the server names it is sent.
class OpensslServer {
 public:
  explicit OpensslServer(const KeyPair& pair, int family = AF_INET);

  int port() const { return port_; }
  // Waits for the server to end (after its one connection) and returns all it printed.
  std::string finish();
  // From finish(): whether the client sent `name` as its server name.
  bool sawServerName(const std::string& name);
  // From finish(): whether the client sent any server name.
  bool sawAnyServerName();

 private:
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// A TLS peer on the loaded library itself (the server side of the same OpenSSL), with the
// localhost certificate of the test CA, for exact endings. On its one connection it reads up
// to an empty line, writes `reply`, with `await_second_message` reads once more (so a reset
// cannot overtake the reply), and then ends as `ending` says. With `watch_client_end` it
// then reads on until the client ends (after CloseNotify, or after NoCloseNotify, which then
// ends only its sending half); clientEnd() tells how the client ended.
class ScriptedTlsServer {
 public:
  enum class Ending { CloseNotify, NoCloseNotify, Reset };

  ScriptedTlsServer(std::string reply, Ending ending, bool await_second_message = false,
                    bool watch_client_end = false);
  int port() const { return raw_.port(); }
  // With `watch_client_end`: waits for the client to end and says how: "close notification",
  // or "no close notification" (the connection ended without one, or with an error alert).
  // Empty when nothing was watched or the client did not end in time.
  std::string clientEnd();

 private:
  std::shared_ptr<std::promise<std::string>> client_end_;
  std::future<std::string> client_end_seen_;
  ScriptedServer raw_;
};

// A TLS peer on the loaded library for kept connections: it answers each request, on
// whichever connection, with the next of `replies` (each in one write), and records it with
// the server name its connection was sent. The connections are served one after another,
// each until the client closes it (or stalls for kPatienceMs) or a reply ends it; a request
// beyond the replies has its connection closed.
class TlsReplayServer {
 public:
  struct Reply {
    // Not explicit: most replies are their bytes alone.
    Reply(std::string reply_bytes, std::optional<ScriptedTlsServer::Ending> ending = std::nullopt)
        : bytes(std::move(reply_bytes)), then(ending) {}
    std::string bytes;  // none written when empty
    // How the connection ends once the reply is written; none: it is kept.
    std::optional<ScriptedTlsServer::Ending> then;
  };

  // `pair` is the certificate and key it shows; throws std::runtime_error when they do not
  // load.
  explicit TlsReplayServer(std::vector<Reply> replies, const KeyPair& pair);
  ~TlsReplayServer();
  TlsReplayServer(const TlsReplayServer&) = delete;
  TlsReplayServer& operator=(const TlsReplayServer&) = delete;

  int port() const { return listener_.port(); }
  // The requests so far.
  std::vector<RecordedRequest> requests() const;
  // For each request so far, the server name sent on its connection ("-": none).
  std::vector<std::string> serverNames() const;

 private:
  void serve();
  // Answers the requests of one accepted connection; false when the replies have run out.
  bool serveConnection(int fd, int id, std::size_t& next_reply);

  std::vector<Reply> replies_;
  page::tls::SslContext* context_ = nullptr;  // owned
  Listener listener_;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> server_names_;
  std::thread thread_;
};

}  // namespace testing_support
