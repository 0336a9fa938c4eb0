#pragma once
// Buffered reading of one connection: protocol lines through a large block buffer, body
// bytes straight into the growing body where that saves a copy.

#include <cstdint>
#include <string>

#include "page/http/http_body.hpp"
#include "page/net/transport.hpp"

namespace page {

// How reading a line ended.
enum class LineEnd {
  Found,   // the line is complete
  Closed,  // the connection closed before the line ended
  TooLong  // the line runs past kMaxLine bytes; `line` holds its first kMaxLine
};

class HttpStream {
 public:
  // The longest line read; a longer one is refused, never split into two.
  static constexpr std::size_t kMaxLine = 1'000'000;
  // The most a head may take in all (status and header lines, or trailer lines, with their
  // line ends).
  static constexpr std::uint64_t kMaxHead = 16 * 1024 * 1024;
  static constexpr std::size_t kBlock = 64 * 1024;

  // `transport` is not owned and must outlive the stream.
  explicit HttpStream(Transport& transport);

  // Waits until a byte of the answer to the request just sent can be read, without taking
  // it. Returns false when the connection ended first, however it ended (see
  // Transport::readAnswerStart).
  bool awaitByte() { return ready(true); }

  // Reads the next line without its end (LF, CR LF, or a CR alone). A line is complete at
  // its CR: an LF after it is dropped when it comes, never waited for.
  LineEnd readLine(std::string& line);

  // The bytes readLine has taken so far, line ends included. A CR that ended the bytes at
  // hand counts with the LF that may follow it, so the count does not depend on how the bytes
  // were split.
  std::uint64_t lineBytes() const { return line_bytes_ + (lf_may_follow_ ? 1 : 0); }

  // Whether anything beyond the bytes read so far has come: in the buffer, or waiting at the
  // transport. The LF that completes the last line end does not count. Never waits: it reads
  // only to look for that LF, and only what has already come.
  bool holdsUnread();

  // Appends up to `count` bytes to `body`, fewer only when the connection closes; returns how
  // many arrived. `total_hint`, when not 0, is the size the body is announced to reach: it
  // guides the buffer growth only in proportion to what has arrived.
  std::uint64_t readInto(HttpBody& body, std::uint64_t count, std::uint64_t total_hint = 0);

  // Appends everything up to the closing of the connection, then asks the transport to
  // vouch for that closing (it throws when the end may be a cut).
  void readToClose(HttpBody& body);

  // Reads and drops up to `count` bytes, fewer only when the connection closes; returns how
  // many arrived.
  std::uint64_t skip(std::uint64_t count);

 private:
  // Refills the empty buffer; false when the connection closed. `answer_start`: nothing of
  // the answer has come yet.
  bool fill(bool answer_start = false);
  // Makes the next byte available in the buffer, first dropping the LF of a line end that
  // stopped at its CR; false when the connection closed first.
  bool ready(bool answer_start = false);

  Transport& transport_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The last line ended at a CR that was the last byte in the buffer: an LF coming next is
  // still part of that line end.
  bool lf_may_follow_ = false;
  std::uint64_t line_bytes_ = 0;
};

}  // namespace page
