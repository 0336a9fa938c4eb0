/*
 * Runs TLS servers on loopback for tests: the openssl command as a child process, and two peers
 * built on the TLS library. OpensslServer learns its port and the client's server name from what
 * the child prints. ScriptedTlsServer passes its connection to serveScripted(), which reports the
 * client's ending through a promise. TlsReplayServer runs serve() on its own thread, one
 * connection at a time through serveConnection(), while the test reads the records under mutex_; a
 * byte in stop_pipe_ ends that thread.
 */
#include "helpers/tls_server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "page/net/tls_library.hpp"

namespace testing_support {

OpensslServer::OpensslServer(const KeyPair& pair, int family) {
  const std::string program = findProgram("openssl");
  if (program.empty()) {
    throw std::runtime_error("the openssl command is not installed");
  }
  const std::string accept = family == AF_INET6 ? "[::1]:0" : "127.0.0.1:0";
  // The second certificate is only there to make the server report the names it is sent.
  process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      program, "s_server", "-accept", accept, "-naccept", "1", "-www", "-cert", pair.certificate,
      "-key", pair.key, "-servername", "localhost", "-cert2", pair.certificate, "-key2", pair.key});
  // The newline is awaited too, since output may arrive in pieces and a port read before it could
  // be cut short.
  const std::string marker = "ACCEPT ";
  const bool announced = process_->readUntil([&](const std::string& printed) {
    const std::size_t at = printed.find(marker);
    return at != std::string::npos && printed.find('\n', at) != std::string::npos;
  });
  if (!announced) {
    throw std::runtime_error("s_server did not start: " + process_->stop(SIGKILL));
  }
  const std::string& printed = process_->printed();
  const std::size_t at = printed.find(marker);
  const std::string line = printed.substr(at, printed.find('\n', at) - at);
  // The last colon is the one before the port, also for IPv6: "ACCEPT [::1]:40001" gives 40001.
  port_ = std::stoi(line.substr(line.rfind(':') + 1));
}

std::string OpensslServer::finish() {
  // It ends after its one connection; one that stalls is killed.
  process_->readUntil([](const std::string&) { return false; });
  return process_->stop(SIGKILL);
}

bool OpensslServer::sawServerName(const std::string& name) {
  // The closing quote is part of the search, so "localhost" does not match a sent
  // "localhost.example".
  return finish().find("Hostname in TLS extension: \"" + name + "\"") != std::string::npos;
}

bool OpensslServer::sawAnyServerName() {
  return finish().find("Hostname in TLS extension") != std::string::npos;
}

namespace {

// A server context showing `pair` (owned by the caller); throws std::runtime_error naming
// `server` when the certificate or key does not load.
page::tls::SslContext* serverContext(const KeyPair& pair, const std::string& server) {
  const auto& lib = page::tls::library();
  page::tls::SslContext* context = lib.SSL_CTX_new(lib.TLS_method());
  if (context == nullptr ||
      lib.SSL_CTX_use_certificate_chain_file(context, pair.certificate.c_str()) != 1 ||
      lib.SSL_CTX_use_PrivateKey_file(context, pair.key.c_str(), page::tls::kFileTypePem) != 1 ||
      lib.SSL_CTX_check_private_key(context) != 1) {
    // SSL_CTX_free may be absent from the loaded table, so it is tested before the call.
    if (context != nullptr && lib.SSL_CTX_free != nullptr) {
      lib.SSL_CTX_free(context);
    }
    throw std::runtime_error("could not make the " + server + "'s TLS context");
  }
  return context;
}

page::tls::SslContext* scriptedServerContext() {
  // Made on first use and kept for the whole program; when making it throws, the next call tries
  // again.
  static page::tls::SslContext* made =
      serverContext(testCertificates().localhost, "scripted server");
  return made;
}

// Makes the closing of `fd` a reset, once what was written has reached the peer (a reset
// drops what is still unsent).
void resetOnClose(int fd) {
  // `unsent` starts at 1 so that the queue is looked at once at least; 5000 rounds of 1 ms bound
  // the wait to about five seconds.
  for (int round = 0, unsent = 1; round < 5000 && unsent > 0; ++round) {
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) {
      break;
    }
    if (unsent > 0) {
      ::poll(nullptr, 0, 1);
    }
  }
  // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
  // end.
  linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Reads until the client ends: a close notification, or an end without one.
std::string awaitClientEnd(page::tls::Ssl* ssl) {
  const auto& lib = page::tls::library();
  char buffer[4096];
  int result = 0;
  // What the client still sends is dropped; only the result that ends the loop matters, and
  // SSL_get_error() needs it unchanged.
  while ((result = lib.SSL_read(ssl, buffer, sizeof buffer)) > 0) {
  }
  return lib.SSL_get_error(ssl, result) == page::tls::kErrorZeroReturn ? "close notification"
                                                                       : "no close notification";
}

// `fd` stays open here, as SSL_set_fd() does not hand it over to `ssl`. After a failed handshake
// nothing is put into `client_end`, so clientEnd() waits out its time and returns an empty string.
void serveScripted(int fd, const std::string& reply, ScriptedTlsServer::Ending ending,
                   bool await_second_message, std::promise<std::string>* client_end) {
  const auto& lib = page::tls::library();
  page::tls::Ssl* ssl = lib.SSL_new(scriptedServerContext());
  lib.SSL_set_fd(ssl, fd);
  if (lib.SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int count = lib.SSL_read(ssl, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      request.append(buffer, static_cast<std::size_t>(count));
    }
    lib.SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    if (await_second_message) {
      lib.SSL_read(ssl, buffer, sizeof buffer);
    }
    if (ending == ScriptedTlsServer::Ending::CloseNotify) {
      lib.SSL_shutdown(ssl);
    } else if (ending == ScriptedTlsServer::Ending::Reset) {
      // When the client is watched, NoCloseNotify shuts only the sending half: the client sees the
      // stream end, yet its own ending can still be read.
      resetOnClose(fd);
    } else if (client_end != nullptr) {
      ::shutdown(fd, SHUT_WR);
    }
    if (client_end != nullptr && ending != ScriptedTlsServer::Ending::Reset) {
      client_end->set_value(awaitClientEnd(ssl));
    }
  }
  lib.SSL_free(ssl);
  // The library's error queue belongs to the thread; entries left in it could distort
  // SSL_get_error() for a later connection there.
  lib.ERR_clear_error();
}

}  // namespace

TlsReplayServer::TlsReplayServer(std::vector<Reply> replies, const KeyPair& pair)
    : replies_(std::move(replies)), context_(serverContext(pair, "replay server")) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Started last, because serve() uses the pipe, the listener and the context at once.
  thread_ = std::thread([this] { serve(); });
}

// The stop byte is looked at only between connections, so join() waits for the one being served.
// The pipe and the context go after the join, since the thread uses both until then.
TlsReplayServer::~TlsReplayServer() {
  const char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  const auto& lib = page::tls::library();
  if (lib.SSL_CTX_free != nullptr) {
    lib.SSL_CTX_free(context_);
  }
}

std::vector<RecordedRequest> TlsReplayServer::requests() const {
  // Returns a copy, as the server thread may append at any time. Two calls, here and to
  // serverNames(), may therefore see different lengths while requests still arrive.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> TlsReplayServer::serverNames() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

void TlsReplayServer::serve() {
  // Counts over all connections, so a new connection goes on with the next reply instead of
  // starting again.
  std::size_t next_reply = 0;
  for (int id = 0;; ++id) {
    pollfd fds[] = {{stop_pipe_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // Tested before the listener, so a stop wins over a connection that is waiting at the same
    // moment.
    if (fds[0].revents != 0) {
      return;
    }
    const int fd = listener_.accept(0);
    if (fd < 0) {
      continue;
    }
    const bool more = serveConnection(fd, id, next_reply);
    ::close(fd);
    if (!more) {
      // Later connections are left unanswered in the queue, closed with the listener.
      ::poll(fds, 1, -1);
      return;
    }
  }
}

bool TlsReplayServer::serveConnection(int fd, int id, std::size_t& next_reply) {
  const auto& lib = page::tls::library();
  page::tls::Ssl* ssl = lib.SSL_new(context_);
  lib.SSL_set_fd(ssl, fd);
  bool more = true;
  if (lib.SSL_accept(ssl) == 1) {
    const char* sent =
        lib.SSL_get_servername != nullptr
            ? lib.SSL_get_servername(ssl, static_cast<int>(page::tls::kNameTypeHostName))
            : nullptr;
    // Copied, because the text belongs to `ssl`. "-" stands for no name sent as well as for a
    // library without the lookup.
    const std::string server_name = sent != nullptr ? sent : "-";
    std::string pending;
    char buffer[4096];
    for (;;) {
      // One read may bring part of a request or several, so `pending` is searched before more is
      // read. For "GET / HTTP/1.1" and its empty line `end` is 14, and 18 bytes are taken. Only
      // heads are split: bytes of a body would count as the start of the next request.
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const int count = lib.SSL_read(ssl, buffer, sizeof buffer);
        if (count <= 0) {
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        continue;
      }
      {
        // Both lists grow under one lock, so equal indexes belong to the same request; it is
        // released before the reply is written, which may block.
        std::lock_guard lock(mutex_);
        requests_.push_back({pending.substr(0, end + 4), id});
        server_names_.push_back(server_name);
      }
      pending.erase(0, end + 4);
      // The request beyond the replies is already recorded here, so a test can see it although it
      // gets no answer.
      if (next_reply == replies_.size()) {
        more = false;
        break;
      }
      const Reply& reply = replies_[next_reply++];
      // An empty reply skips the write, whose result of 0 could pass for a failure and end the
      // connection before `then` is looked at.
      if (!reply.bytes.empty() &&
          lib.SSL_write(ssl, reply.bytes.data(), static_cast<int>(reply.bytes.size())) <= 0) {
        break;
      }
      if (reply.then == ScriptedTlsServer::Ending::CloseNotify) {
        lib.SSL_shutdown(ssl);
      } else if (reply.then == ScriptedTlsServer::Ending::Reset) {
        resetOnClose(fd);
      }
      // Without close notification the socket's closing ends the stream alone.
      if (reply.then) {
        break;
      }
    }
  }
  lib.SSL_free(ssl);
  lib.ERR_clear_error();
  return more;
}

// raw_ is declared last and so made last, when the promise its handler needs exists. The handler
// holds its own share of the promise.
ScriptedTlsServer::ScriptedTlsServer(std::string reply, Ending ending, bool await_second_message,
                                     bool watch_client_end)
    : client_end_(watch_client_end ? std::make_shared<std::promise<std::string>>() : nullptr),
      client_end_seen_(client_end_ != nullptr ? client_end_->get_future()
                                              : std::future<std::string>{}),
      raw_(ScriptedServer::onConnection(
          [reply = std::move(reply), ending, await_second_message, seen = client_end_](int fd) {
            serveScripted(fd, reply, ending, await_second_message, seen.get());
          })) {}

std::string ScriptedTlsServer::clientEnd() {
  if (!client_end_seen_.valid() || client_end_seen_.wait_for(std::chrono::milliseconds(
                                       kPatienceMs)) != std::future_status::ready) {
    return {};
  }
  // get() uses up the future, so a second call finds it invalid and returns an empty string at
  // once.
  return client_end_seen_.get();
}

}  // namespace testing_support
