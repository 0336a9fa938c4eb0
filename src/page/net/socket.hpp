#pragma once
// An owned socket descriptor, from the TCP connect onwards: closed when the value goes, moved
// but never copied, so no caller closes a raw descriptor by hand.

#include <unistd.h>

#include <utility>

namespace page {

class Socket {
 public:
  Socket() noexcept = default;
  // Takes ownership of `fd` (-1 for none).
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { close(); }

  // The descriptor, still owned by this value; -1 once closed.
  int fd() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  // Closes the descriptor; calling it again does nothing.
  void close() noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace page
