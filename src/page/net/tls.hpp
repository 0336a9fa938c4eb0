#pragma once
// TLS connections over OpenSSL, which is loaded at run time (the build never links it).

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "page/net/ca_search.hpp"  // the places makeDefaultContext searches
#include "page/net/socket.hpp"
#include "page/net/transport.hpp"

namespace page::tls {

struct SslContext;

// Loads and initialises the TLS library at start-up: the crypto library under the first of
// `crypto_names` that opens with all its symbols bound, then the TLS library likewise. When
// no name loads or a required function is missing, writes the reason to standard error and
// exits with status 1. A failed initialisation is raised later by makeDefaultContext.
void loadLibrary(std::span<const std::string_view> crypto_names,
                 std::span<const std::string_view> ssl_names);
// The same with the fixed name lists.
void loadLibrary();

// A client context: method, ciphers, peer verification and the trusted CAs of the first
// accepted candidate of the places searched. Owns the library's context; connections made
// on it hold their own reference, so they may outlive it.
class Context {
 public:
  Context(Context&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Context& operator=(Context&&) = delete;
  ~Context();
  SslContext* handle() const noexcept { return handle_; }

 private:
  friend Context makeContext(std::span<const std::string_view> ca_places);
  explicit Context(SslContext* handle) : handle_(handle) {}
  SslContext* handle_;
};

// Builds a context whose trusted CAs come from `ca_places`. Throws the InputOutput failure
// "No SSL/TLS CA certificates found." when no candidate is accepted, Tls failures for a
// refused setting, Library failures for missing functions.
Context makeContext(std::span<const std::string_view> ca_places);

// Makes the process-wide default context once from `ca_places` (later calls do nothing).
void makeDefaultContext(std::span<const std::string_view> ca_places);
// The same with the fixed places.
void makeDefaultContext();

// Wraps a connected socket in a TLS client session for `host` on `context` (or the default
// context) and runs the handshake: server name and certificate name check for a host name,
// an address check for an IP literal. On failure the socket is closed and the failure raised
// again.
std::unique_ptr<Transport> connect(Socket socket, std::string_view host, const Context& context);
// On the default context; an Assertion failure (socket closed) when it was never made.
std::unique_ptr<Transport> connect(Socket socket, std::string_view host);

}  // namespace page::tls
