#include "page/http/chunked.hpp"

#include "page/http/faults.hpp"
#include "support/ascii.hpp"
#include "support/trace.hpp"

namespace page {

std::optional<std::uint64_t> parseChunkSize(std::string_view line) {
  constexpr std::uint64_t kMax = 0x7fff'ffff'ffff'ffffULL;
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (char c : line) {
    if (c == ';') {
      break;
    }
    const int digit = support::hexDigitValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    if (size > (kMax >> 4)) {
      return std::nullopt;
    }
    size = (size << 4) | static_cast<std::uint64_t>(digit);
    ++digits;
  }
  // A line without a digit states no size: reading it as the last chunk would cut the body.
  if (digits == 0) {
    return std::nullopt;
  }
  return size;
}

ChunkedEnd readChunkedBody(HttpStream& stream, HttpBody& body) {
  support::Frame frame{"readChunkedBody"};
  std::string line;
  for (;;) {
    const LineEnd end = stream.readLine(line);
    if (end == LineEnd::Closed) {
      raise(Fault::ClosedInChunks);
    }
    const std::optional<std::uint64_t> size =
        end == LineEnd::TooLong ? std::nullopt : parseChunkSize(line);
    if (!size) {
      raise(Fault::InvalidChunkSize, line);
    }
    if (*size == 0) {
      // Trailer fields are not used; they are read only so that the connection stays in
      // step for the next response, and refused as a head would be when too long.
      const std::uint64_t start = stream.lineBytes();
      for (;;) {
        if (!stream.readHeadLine(line, start)) {
          return ChunkedEnd::ClosedInTrailers;
        }
        if (line.empty()) {
          return ChunkedEnd::Complete;
        }
      }
    }
    if (stream.readInto(body, *size) != *size) {
      raise(Fault::ClosedInChunks);
    }
    // The data ends with a line end of its own; anything else there means the size was not
    // the one the server framed by.
    const LineEnd after = stream.readLine(line);
    if (after == LineEnd::Closed) {
      raise(Fault::ClosedInChunks);
    }
    if (after == LineEnd::TooLong || !line.empty()) {
      raise(Fault::ChunkDataRunsOn);
    }
  }
}

}  // namespace page
