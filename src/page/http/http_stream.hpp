#pragma once
// Buffered reading of one connection: protocol lines through a large block buffer, body
// bytes straight into the growing body where that saves a copy.

#include <cstdint>
#include <string>

#include "page/http/http_body.hpp"
#include "page/net/transport.hpp"

namespace page {

class HttpStream {
 public:
  // Lines longer than this are cut; the rest counts as the next line.
  static constexpr std::size_t kMaxLine = 1'000'001;
  static constexpr std::size_t kBlock = 64 * 1024;

  // `transport` is not owned and must outlive the stream.
  explicit HttpStream(Transport& transport);

  // Waits until a byte of the answer to the request just sent can be read, without taking
  // it. Returns false when the connection ended first, however it ended (see
  // Transport::readAnswerStart).
  bool awaitByte() { return ready(true); }

  // Reads the next line without its end (LF, CR LF, or a CR alone). Returns false when the
  // connection closed before the line ended. A line is complete at its CR: an LF after it is
  // dropped when it comes, never waited for.
  bool readLine(std::string& line);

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
};

}  // namespace page
