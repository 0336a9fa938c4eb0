#pragma once
// Plain TCP connections: resolving, connecting, and the Transport over a connected socket.

#include <cstdint>
#include <string>
#include <utility>

#include "page/net/socket.hpp"
#include "page/net/transport.hpp"

namespace page {

// Resolves `host` (may be empty) for TCP stream sockets of any family and connects to each
// address in the resolver's order; returns the first connected socket. A connect cut short
// by a signal is waited for, not repeated, so it ends with its real outcome.
// Throws System for resolver errors ("Additional info: " and the resolver text) and when
// every connect failed (text of the last error), InputOutput "Couldn't resolve address:
// <host>" when no IPv4 or IPv6 address came back. A host holding a NUL is an unknown name,
// never shortened.
Socket connectTcp(const std::string& host, std::uint16_t port);

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(Socket socket) : socket_(std::move(socket)) {}

  std::size_t readSome(char* buffer, std::size_t capacity) override;
  void writeAll(std::string_view bytes) override;
  void close() override;
  bool isOpen() const override { return socket_.isOpen(); }
  bool peerHasClosed() const override;
  bool inputWaiting() const override;
  std::size_t readSomeNow(char* buffer, std::size_t capacity) override;
  // A reset may have cut what came before it: it fails as the system error it is.
  void confirmClosing() override;

 private:
  Socket socket_;
  // A read met a reset: later reads see the end.
  bool reset_ = false;
};

// Whether the peer of the connected socket `fd` has closed its side or reset the connection
// (or `fd` is -1), polled without waiting.
bool socketPeerHasClosed(int fd);

// Whether a read of the connected socket `fd` would return at once: bytes are queued, or the
// end or an error has come (or `fd` is -1). Polled without waiting.
bool socketHasInput(int fd);

// The socket error text for `error_number`, "unknown OS error" when there is none.
[[noreturn]] void raiseSocketError(int error_number);

}  // namespace page
