#pragma once
// Raw-bytes peers on loopback. `Listener` is a listening socket for tests that accept and
// answer by hand; `ScriptedServer` answers in its own thread, either each request with the
// next scripted reply, byte for byte, or its first connection with a function given the
// socket. The destructors stop and join, so a failed assertion cannot leave a peer behind.

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A stalled peer fails a test after this long instead of hanging it.
inline constexpr int kPatienceMs = 10000;

// A socket listening on 127.0.0.1 (or ::1) on a port the system chose; closed by the
// destructor. Throws std::runtime_error when it cannot listen.
class Listener {
 public:
  explicit Listener(bool ipv6 = false);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  // The next connection, owned by the caller; -1 when none comes within `patience_ms` (-1:
  // waits as long as it takes) or the listener is closed. Its reads give up after
  // kPatienceMs.
  int accept(int patience_ms = -1);
  // Stops listening: connects are refused from now on.
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that refuses every connection for as long as this lives: bound and never
// listening, without SO_REUSEADDR, so that no server of another test can take it meanwhile
// (a port merely closed may be handed out again at once).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connected TCP socket to the loopback address of `family` (AF_INET or AF_INET6). Reads
// give up after kPatienceMs.
int connectLoopback(int port, int family = AF_INET);

// Whether ::1 can be bound here.
bool hasIpv6Loopback();

struct ScriptedReply {
  enum class Then { KeepOpen, Close, Reset };
  std::string bytes;
  std::size_t piece = 0;  // write in pieces of this size (1: one byte per write); 0: at once
  Then then = Then::KeepOpen;
};

struct RecordedRequest {
  std::string bytes;  // up to and including the empty line
  int connection;     // 0 for the first accepted connection, then 1, 2, ...
};

// Each request as the connection it came on and its target: "0 /start, 1 /next".
std::string trail(const std::vector<RecordedRequest>& requests);

class ScriptedServer {
 public:
  // Answers each request that arrives, on whichever connection, with the next reply, and
  // records it. A request that arrives after the script has run out has its connection
  // closed.
  explicit ScriptedServer(std::vector<ScriptedReply> replies, bool ipv6 = false);
  // Runs `script` on the first connection, whose socket is closed after it returns; reads
  // on it give up after kPatienceMs. Nothing is recorded.
  static ScriptedServer onConnection(std::function<void(int fd)> script, bool ipv6 = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:PORT" (or "http://[::1]:PORT") followed by `path`.
  std::string url(const std::string& path = "/") const;
  // The requests so far.
  std::vector<RecordedRequest> requests() const;
  // The number of connections accepted so far.
  int connections() const;

 private:
  struct OneConnection {};
  ScriptedServer(OneConnection, std::function<void(int fd)> script, bool ipv6);
  // A connection answered by the replies, with the bytes of the request not yet complete.
  struct Connection {
    int fd;
    int id;
    std::string pending;
  };
  // The server thread: the script on the first connection, or the replies on all of them.
  void serve();
  void serveScript();
  void serveReplies();
  // Accepts the connection waiting and adds it.
  void acceptInto(std::vector<Connection>& connections);
  // Reads what came on `connection` when `readable`, then records and answers each whole
  // request; false once the connection is closed.
  bool serveConnection(Connection& connection, bool readable);

  std::vector<ScriptedReply> replies_;
  std::function<void(int fd)> script_;
  bool ipv6_;
  Listener listener_;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  int accepted_ = 0;
  std::size_t next_reply_ = 0;  // of replies_; used by the server thread only
  int next_id_ = 0;             // of the next connection; the server thread only
  std::thread thread_;
};

// A reply with these header lines (CR LF added) and body; the status line comes first.
std::string httpReply(const std::string& status_line, const std::vector<std::string>& headers,
                      const std::string& body = {});

// "HTTP/1.1 200 OK" with a Content-Length and this body.
std::string countedReply(const std::string& body);

}  // namespace testing_support
