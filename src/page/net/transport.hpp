#pragma once
// The seam under the HTTP client: a byte stream to one server. Plain TCP and TLS implement
// it; tests put a scripted fake behind it.

#include <cstddef>
#include <string_view>

namespace page {

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads up to `capacity` bytes into `buffer`. Returns the count, or 0 when the peer has
  // closed the connection (a reset counts as closing). Other errors throw a Failure.
  virtual std::size_t readSome(char* buffer, std::size_t capacity) = 0;
  // Writes every byte. Stops quietly when the peer has gone (reset, broken pipe), so that
  // the response read that follows meets the closed connection. Other errors throw.
  virtual void writeAll(std::string_view bytes) = 0;
  // Closes the connection; calling it again does nothing.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Whether the peer has closed its side or reset the connection, learnt without blocking
  // and without reading: a kept connection that says so can carry no further response.
  // Transports that cannot tell report only their own closing.
  virtual bool peerHasClosed() const { return !isOpen(); }
};

}  // namespace page
