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
  // Reads like readSome while nothing of the answer to the request just sent on a kept
  // connection has come, which a server may drop at any moment: there every end of the
  // stream returns 0, even one that elsewhere could be a cut (nothing can have been cut yet).
  virtual std::size_t readAnswerStart(char* buffer, std::size_t capacity) {
    return readSome(buffer, capacity);
  }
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
  // Whether a read would return at once (bytes have arrived, or the end), learnt without
  // blocking and without reading. Transports that cannot tell say no.
  virtual bool inputWaiting() const { return false; }
  // Reads what can be had without waiting, up to `capacity` bytes; 0 when nothing can (or the
  // transport cannot tell). Errors and the end are left for the next readSome to report.
  virtual std::size_t readSomeNow(char* /*buffer*/, std::size_t /*capacity*/) { return 0; }
  // Called when a body that runs up to the closing has met it (readSome gave 0): throws when
  // that closing cannot vouch that nothing was cut, as a reset cannot.
  virtual void confirmClosing() {}
};

}  // namespace page
