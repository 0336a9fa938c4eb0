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

  // Reads the next line without its end (LF or CR LF). A line is complete at its CR: the LF
  // after it is taken when it comes, never waited for. Throws Protocol "bare CR in a response
  // line" for a CR followed by anything but LF, here or when that byte comes later.
  LineEnd readLine(std::string& line);

  // Reads one line of a head (the status and header lines, or the trailer lines) as readLine
  // does; false when the connection closed first. `start` is lineBytes() where the head
  // began. Throws Protocol "invalid headers" for a line beyond kMaxLine (whose rest must
  // never pass for a line of its own) and "too many headers" once the head passes kMaxHead.
  bool readHeadLine(std::string& line, std::uint64_t start);

  // The bytes readLine has taken so far, line ends included. A CR that ended the last line
  // counts with the LF that must follow it, so the count does not depend on how the bytes
  // were split.
  std::uint64_t lineBytes() const { return line_bytes_ + (lf_may_follow_ ? 1 : 0); }

  // Whether anything beyond the bytes read so far has come: in the buffer, or waiting at the
  // transport. The LF that completes the last line end does not count. Never waits: it reads
  // only to look for that LF, and only what has already come. Throws like readLine when what
  // came after the last line's CR is no LF.
  bool holdsUnread();

  // Appends up to `count` bytes to `body`, fewer only when the connection closes; returns how
  // many arrived. `total_hint`, when not 0, is the size the body is announced to reach: it
  // guides the buffer growth only in proportion to what has arrived.
  std::uint64_t readInto(HttpBody& body, std::uint64_t count, std::uint64_t total_hint = 0);

  // Appends everything up to the closing of the connection, then asks the transport to
  // vouch for that closing (it throws when the end may be a cut).
  void readToClose(HttpBody& body);

 private:
  // Refills the empty buffer; false when the connection closed. `answer_start`: nothing of
  // the answer has come yet.
  bool fill(bool answer_start = false);
  // Makes the next byte available in the buffer, first taking the LF of a line end that
  // stopped at its CR; false when the connection closed first.
  bool ready(bool answer_start = false);
  // With a line end pending at its CR and a byte in the buffer: takes that byte, which must
  // be the LF.
  void takePendingLf();

  Transport& transport_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The last line ended at a CR: the LF that must come next is still part of that line end.
  bool lf_may_follow_ = false;
  std::uint64_t line_bytes_ = 0;
};

}  // namespace page
