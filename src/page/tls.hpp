#pragma once
// TLS connections over OpenSSL, which is loaded at run time (the build never links it).

#include <memory>
#include <span>
#include <string_view>

#include "page/transport.hpp"

namespace page::tls {

// Loads and initialises the TLS library at start-up. When no library name loads or a required
// function is missing, writes the reason to standard error and exits with status 1.
void loadLibrary();

// Makes the process-wide default context once (later calls do nothing). Throws a Failure,
// e.g. "No SSL/TLS CA certificates found.".
void makeDefaultContext();

// Wraps a connected socket in a TLS client session for `host` (server name, host check) and
// runs the handshake. Takes ownership of `fd`: on failure the socket is closed and the
// failure raised again.
std::unique_ptr<Transport> connect(int fd, std::string_view host);

}  // namespace page::tls
