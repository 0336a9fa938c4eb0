#pragma once
// A raw-bytes HTTP peer on loopback: answers each request that arrives with the next scripted
// reply, byte for byte, and records what came on which connection. Runs in its own thread;
// the destructor stops and joins it, so a failed assertion cannot leave it behind.

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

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

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 (or ::1) on an ephemeral port. A request that arrives after the
  // script has run out has its connection closed.
  explicit ScriptedServer(std::vector<ScriptedReply> replies, bool ipv6 = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or "http://[::1]:PORT") followed by `path`.
  std::string url(const std::string& path = "/") const;
  // The requests so far.
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();

  std::vector<ScriptedReply> replies_;
  bool ipv6_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A reply with these header lines (CR LF added) and body; the status line comes first.
std::string httpReply(const std::string& status_line, const std::vector<std::string>& headers,
                      const std::string& body = {});

}  // namespace testing_support
