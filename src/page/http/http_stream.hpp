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

  // Waits until a byte can be read, without taking it. Returns false when the connection
  // closed first.
  bool awaitByte() { return begin_ != end_ || fill(); }

  // Reads the next line without its end (LF, CR LF, or a CR alone). Returns false when the
  // connection closed before the line ended.
  bool readLine(std::string& line);

  // Appends up to `count` bytes to `body`, fewer only when the connection closes; returns how
  // many arrived. `total_hint`, when not 0, is the size the body is announced to reach: it
  // guides the buffer growth only in proportion to what has arrived.
  std::uint64_t readInto(HttpBody& body, std::uint64_t count, std::uint64_t total_hint = 0);

  // Appends everything up to the closing of the connection.
  void readToClose(HttpBody& body);

  // Reads and drops up to `count` bytes, fewer only when the connection closes; returns how
  // many arrived.
  std::uint64_t skip(std::uint64_t count);

 private:
  // Refills the empty buffer; false when the connection closed.
  bool fill();

  Transport& transport_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace page
