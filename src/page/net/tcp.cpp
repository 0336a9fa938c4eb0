#include "page/net/tcp.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

// Writes refused as interrupted or would-block are retried this often within one request.
constexpr int kMaxWriteRetries = 100;

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) {
      ::freeaddrinfo(head);
    }
  }
};

// Connects `socket` to `address`: 0, or the error number of the failed attempt. An
// interrupted connect carries on in the background, and calling connect again would report
// the socket as already connected; so the socket is waited for until writable and its
// pending error read instead.
int connectTo(const Socket& socket, const addrinfo& address) {
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) == 0) {
    return 0;
  }
  if (errno != EINTR) {
    return errno;
  }
  pollfd writable{socket.fd(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&writable, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return errno;
  }
  int error_number = 0;
  socklen_t length = sizeof error_number;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) {
    return errno;
  }
  return error_number;
}

}  // namespace

void raiseSocketError(int error_number) {
  if (error_number == 0) {
    throw support::Failure(support::FailureKind::System, "unknown OS error");
  }
  support::raiseOs(error_number);
}

Socket connectTcp(const std::string& host, std::uint16_t port) {
  support::Frame frame{"connectTcp"};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  AddressList addresses;
  errno = 0;
  // The resolver takes the name up to a NUL, which would connect to a host other than the
  // one the request names: no name holds a NUL, so such a host is unknown.
  const int status = host.find('\0') != std::string::npos
                         ? EAI_NONAME
                         : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.head);
  if (status != 0) {
    // Only a system-level resolver error has an error number worth showing.
    const int error_number = status == EAI_SYSTEM ? errno : 0;
    support::raiseOs(error_number, std::string("Additional info: ") + ::gai_strerror(status));
  }
  bool any_address = false;
  int last_error = 0;
  for (addrinfo* entry = addresses.head; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
      continue;
    }
    any_address = true;
    Socket socket(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!socket.isOpen()) {
      last_error = errno;
      continue;
    }
    last_error = connectTo(socket, *entry);
    if (last_error == 0) {
      return socket;
    }
  }
  if (!any_address) {
    throw support::Failure(support::FailureKind::InputOutput, "Couldn't resolve address: " + host);
  }
  raiseSocketError(last_error);
}

std::size_t TcpTransport::readSome(char* buffer, std::size_t capacity) {
  if (!socket_.isOpen() || reset_) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::recv(socket_.fd(), buffer, capacity, 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == ECONNRESET) {
      reset_ = true;
      return 0;
    }
    raiseSocketError(errno);
  }
}

void TcpTransport::confirmClosing() {
  if (reset_) {
    raiseSocketError(ECONNRESET);
  }
}

void TcpTransport::writeAll(std::string_view bytes) {
  support::Frame frame{"writeAll"};
  int retries = 0;
  std::size_t done = 0;
  while (done < bytes.size() && socket_.isOpen()) {
    const ssize_t n = ::send(socket_.fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error_number = errno;
    if (error_number == EINTR || error_number == EAGAIN || error_number == EWOULDBLOCK) {
      if (++retries > kMaxWriteRetries) {
        support::raiseOs(error_number, "Additional info: Could not send all data.");
      }
      continue;
    }
    if (error_number == ECONNRESET || error_number == EPIPE) {
      // The read that follows meets the closed connection and reports it.
      return;
    }
    raiseSocketError(error_number);
  }
}

void TcpTransport::close() {
  socket_.close();
}

bool TcpTransport::peerHasClosed() const {
  return socketPeerHasClosed(socket_.fd());
}

std::size_t TcpTransport::readSomeNow(char* buffer, std::size_t capacity) {
  if (!socket_.isOpen()) {
    return 0;
  }
  ssize_t n;
  do {
    n = ::recv(socket_.fd(), buffer, capacity, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool TcpTransport::inputWaiting() const {
  return socketHasInput(socket_.fd());
}

namespace {

// Polls `fd` for `events` without waiting; the events that came, or -1 when the poll failed.
int pollNow(int fd, short events) {
  pollfd state{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&state, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 ? -1 : state.revents;
}

}  // namespace

bool socketPeerHasClosed(int fd) {
  if (fd < 0) {
    return true;
  }
  // POLLRDHUP: the peer's end of stream has arrived, whatever is still queued before it;
  // POLLHUP and POLLERR: a reset, or both directions shut. A failed poll tells nothing, and
  // the write or read that follows reports the connection's state.
  const int events = pollNow(fd, POLLRDHUP);
  return events > 0 && (events & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool socketHasInput(int fd) {
  if (fd < 0) {
    return true;
  }
  // A failed poll tells nothing; counting it as input only costs a new connection.
  return pollNow(fd, POLLIN) != 0;
}

}  // namespace page
