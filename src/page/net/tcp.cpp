#include "page/net/tcp.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

void raiseSocketError(int error_number) {
  if (error_number == 0) {
    throw support::Failure(support::FailureKind::Os, "unknown OS error");
  }
  support::raiseOs(error_number);
}

int connectTcp(const std::string& host, std::uint16_t port) {
  support::Frame frame{"connectTcp"};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  AddressList addresses;
  errno = 0;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.head);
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
    const int fd =
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int result;
    do {
      result = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      return fd;
    }
    last_error = errno;
    ::close(fd);
  }
  if (!any_address) {
    throw support::Failure(support::FailureKind::Io, "Couldn't resolve address: " + host);
  }
  raiseSocketError(last_error);
}

TcpTransport::TcpTransport(int fd) : fd_(fd) {}

TcpTransport::~TcpTransport() {
  close();
}

std::size_t TcpTransport::readSome(char* buffer, std::size_t capacity) {
  if (fd_ < 0) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == ECONNRESET) {
      return 0;
    }
    raiseSocketError(errno);
  }
}

void TcpTransport::writeAll(std::string_view bytes) {
  support::Frame frame{"writeAll"};
  int retries = 0;
  std::size_t done = 0;
  while (done < bytes.size() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace page
