#pragma once
// Plain TCP connections: resolving, connecting, and the Transport over a connected socket.

#include <cstdint>
#include <memory>
#include <string>

#include "page/net/transport.hpp"

namespace page {

// Resolves `host` (may be empty) for TCP stream sockets of any family and connects to each
// address in the resolver's order; returns the first connected socket (owned by the caller).
// Throws Os for resolver errors ("Additional info: " and the resolver text) and when every
// connect failed (text of the last error), Io "Couldn't resolve address: <host>" when no IPv4
// or IPv6 address came back.
int connectTcp(const std::string& host, std::uint16_t port);

class TcpTransport : public Transport {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit TcpTransport(int fd);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  std::size_t readSome(char* buffer, std::size_t capacity) override;
  void writeAll(std::string_view bytes) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }

 private:
  int fd_;
};

// The socket error text for `error_number`, "unknown OS error" when there is none.
[[noreturn]] void raiseSocketError(int error_number);

}  // namespace page
