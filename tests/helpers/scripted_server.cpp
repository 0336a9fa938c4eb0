#include "helpers/scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

// Turns errno as it stands at the call into a std::runtime_error, the type hasIpv6Loopback()
// catches.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Any family but AF_INET6 is built as IPv4. `length` receives the size of the structure really
// filled in, which bind and connect need; port 0 asks the kernel for a free one.
sockaddr_storage loopback(int family, int port, socklen_t& length) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  return address;
}

// Returns false when the peer went away.
bool sendAll(int fd, const char* data, std::size_t size) {
  // send may take only part: if 4 of 10 bytes go out, the next round sends 6 from offset 4.
  while (size > 0) {
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
    // whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The socket of this process that is the other end of `fd`, or -1 when the peer is
// elsewhere.
int peerInThisProcess(int fd) {
  // Zeroed because the addresses are compared with memcmp below, padding included.
  sockaddr_storage local{}, remote{};
  socklen_t local_length = sizeof local, remote_length = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0) {
    return -1;
  }
  // Tries descriptor numbers 0 to 1023; a number that is not a connected socket fails one of the
  // two calls and is passed over.
  for (int other = 0; other < 1024; ++other) {
    sockaddr_storage mine{}, theirs{};
    socklen_t mine_length = sizeof mine, theirs_length = sizeof theirs;
    // The two ends mirror each other: if `fd` goes from port 8080 to port 40000, its peer goes
    // from 40000 to 8080.
    if (other != fd &&
        ::getsockname(other, reinterpret_cast<sockaddr*>(&mine), &mine_length) == 0 &&
        ::getpeername(other, reinterpret_cast<sockaddr*>(&theirs), &theirs_length) == 0 &&
        mine_length == remote_length && theirs_length == local_length &&
        std::memcmp(&mine, &remote, mine_length) == 0 &&
        std::memcmp(&theirs, &local, theirs_length) == 0) {
      return other;
    }
  }
  return -1;
}

void resetAndClose(int fd) {
  // A reset throws away what is still queued on either side, so how much of the reply the
  // client saw would depend on timing. Wait until every byte is acknowledged and, when the
  // client runs in this process, until it has read them all: then the reset always comes
  // after the whole scripted reply.
  const int peer = peerInThisProcess(fd);
  // Waits 1 ms a round, so after roughly five seconds it resets even if the client has not read
  // everything.
  for (int round = 0; round < 5000; ++round) {
    int unsent = 0;
    int unread = 0;
    // SIOCOUTQ counts bytes sent but not acknowledged, SIOCINQ bytes the peer has received but not
    // read. A failing ioctl, as when the client has closed its end, also stops the wait.
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 ||
        (peer >= 0 && ::ioctl(peer, SIOCINQ, &unread) != 0) || (unsent == 0 && unread == 0)) {
      break;
    }
    ::poll(nullptr, 0, 1);
  }
  // Lingering for zero seconds makes close send a reset instead of the normal end of stream.
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd);
}

// Sends `reply` as scripted and ends the connection as it says; false when the connection is
// closed now (as scripted, or because the peer went away).
bool sendReply(int fd, const ScriptedReply& reply) {
  const std::size_t piece = reply.piece == 0 ? reply.bytes.size() : reply.piece;
  bool peer_there = true;
  for (std::size_t at = 0; at < reply.bytes.size() && peer_there; at += piece) {
    peer_there = sendAll(fd, reply.bytes.data() + at, std::min(piece, reply.bytes.size() - at));
  }
  if (reply.then == ScriptedReply::Then::Reset) {
    resetAndClose(fd);
    return false;
  }
  if (reply.then == ScriptedReply::Then::Close || !peer_there) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace

Listener::Listener(bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    fail("socket");
  }
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = 0;
  sockaddr_storage address = loopback(ipv6 ? AF_INET6 : AF_INET, 0, length);
  // getsockname reads back the port the kernel chose for port 0. The socket is closed by hand on
  // failure, since no destructor runs for an object whose constructor throws.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fail("bind/listen");
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

Listener::~Listener() {
  close();
}

int Listener::accept(int patience_ms) {
  pollfd ready{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&ready, 1, patience_ms) != 1) {
    return -1;
  }
  // SOCK_CLOEXEC keeps programs started by the tests from inheriting the connection and holding it
  // open after it is closed here.
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    // Whole seconds only: 10000 ms gives 10 s. A read that waits longer fails instead of blocking.
    timeval patience{kPatienceMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  return fd;
}

void Listener::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, such as the destructor's after an explicit one, do nothing; the old
    // number may by then belong to another descriptor.
    fd_ = -1;
  }
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("RefusingPort: bind");
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The caller owns the returned socket. Throws std::runtime_error when it cannot connect.
int connectLoopback(int port, int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  timeval patience{kPatienceMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  socklen_t length = 0;
  sockaddr_storage address = loopback(family, port, length);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    fail("connect");
  }
  return fd;
}

bool hasIpv6Loopback() {
  try {
    // Does the real bind and listen; the probe's destructor frees the port again at once.
    Listener probe(true);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Adds no header of its own, so a test can send a reply with a missing or wrong length. With no
// headers the status line is followed directly by the empty line.
std::string httpReply(const std::string& status_line, const std::vector<std::string>& headers,
                      const std::string& body) {
  std::string reply = status_line + "\r\n";
  for (const auto& header : headers) {
    reply += header + "\r\n";
  }
  reply += "\r\n";
  reply += body;
  return reply;
}

std::string countedReply(const std::string& body) {
  return httpReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> replies, bool ipv6)
    : replies_(std::move(replies)), ipv6_(ipv6), listener_(ipv6) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  // Started last because serve() uses the pipe and the listener at once. Clients may connect even
  // before it runs: the listening socket queues them.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer ScriptedServer::onConnection(std::function<void(int fd)> script, bool ipv6) {
  // Built directly in the caller's storage, never moved, which matters because the thread holds
  // `this`.
  return ScriptedServer(OneConnection{}, std::move(script), ipv6);
}

// The tag only selects this constructor; it is the non-empty `script_` that makes serve() take its
// single-connection path.
ScriptedServer::ScriptedServer(OneConnection, std::function<void(int fd)> script, bool ipv6)
    : script_(std::move(script)), ipv6_(ipv6), listener_(ipv6) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // The byte stays unread, so the poll in serve() sees it whenever it gets there. With a script,
  // the join waits until the function returns.
  const char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ScriptedServer::url(const std::string& path) const {
  return std::string(ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port()) + path;
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void ScriptedServer::serve() {
  if (script_) {
    serveScript();
  } else {
    serveReplies();
  }
}

void ScriptedServer::serveScript() {
  pollfd fds[] = {{stop_pipe_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) {
    return;
  }
  const int fd = listener_.accept(0);
  if (fd >= 0) {
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
    }
    script_(fd);
    ::close(fd);
  }
}

void ScriptedServer::serveReplies() {
  std::vector<Connection> connections;
  for (;;) {
    std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (const auto& connection : connections) {
      fds.push_back({connection.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[0].revents != 0) {
      break;
    }
    const std::size_t polled = connections.size();
    if (fds[1].revents & POLLIN) {
      acceptInto(connections);
    }
    std::vector<Connection> still_open;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // A connection accepted just now was not polled yet.
      const bool readable = i < polled && fds[i + 2].revents != 0;
      if (serveConnection(connections[i], readable)) {
        still_open.push_back(std::move(connections[i]));
      }
    }
    connections = std::move(still_open);
  }
  for (const auto& connection : connections) {
    ::close(connection.fd);
  }
}

void ScriptedServer::acceptInto(std::vector<Connection>& connections) {
  const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++accepted_;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connections.push_back({fd, next_id_++, {}});
}

bool ScriptedServer::serveConnection(Connection& connection, bool readable) {
  if (readable) {
    char chunk[4096];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(connection.fd);
      return false;
    }
    connection.pending.append(chunk, static_cast<std::size_t>(n));
  }
  // Requests carry no body: each ends at its empty line.
  std::size_t end;
  while ((end = connection.pending.find("\r\n\r\n")) != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({connection.pending.substr(0, end + 4), connection.id});
    }
    connection.pending.erase(0, end + 4);
    // A request after the script has run out has its connection closed.
    if (next_reply_ == replies_.size()) {
      ::close(connection.fd);
      return false;
    }
    if (!sendReply(connection.fd, replies_[next_reply_++])) {
      return false;
    }
  }
  return true;
}

std::string trail(const std::vector<RecordedRequest>& requests) {
  std::string text;
  for (const auto& request : requests) {
    // The target lies between the first two spaces: "GET /start HTTP/1.1" gives "/start". Without
    // a space, npos + 1 wraps to 0 and the whole request is shown.
    const std::size_t target = request.bytes.find(' ') + 1;
    text += (text.empty() ? "" : ", ") + std::to_string(request.connection) + " " +
            request.bytes.substr(target, request.bytes.find(' ', target) - target);
  }
  return text;
}

}  // namespace testing_support
