#include "page/http/chunked.hpp"

#include "support/ascii.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace page {

namespace {

[[noreturn]] void raisePremature() {
  throw support::Failure(support::FailureKind::Protocol,
                         "Server terminated connection prematurely");
}

}  // namespace

std::optional<std::uint64_t> parseChunkSize(std::string_view line) {
  constexpr std::uint64_t kMax = 0x7fff'ffff'ffff'ffffULL;
  std::uint64_t size = 0;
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
  }
  return size;
}

ChunkedEnd readChunkedBody(HttpStream& stream, HttpBody& body) {
  support::Frame frame{"readChunkedBody"};
  std::string line;
  for (;;) {
    if (!stream.readLine(line)) {
      raisePremature();
    }
    const std::optional<std::uint64_t> size = parseChunkSize(line);
    if (!size) {
      throw support::Failure(support::FailureKind::Protocol, "Invalid chunk size: " + line);
    }
    if (*size == 0) {
      // Trailer fields are not used; they are read only so that the connection stays in
      // step for the next response.
      do {
        if (!stream.readLine(line)) {
          return ChunkedEnd::ClosedInTrailers;
        }
      } while (!line.empty());
      return ChunkedEnd::Complete;
    }
    if (stream.readInto(body, *size) != *size) {
      raisePremature();
    }
    // The two bytes after the data are not inspected.
    if (stream.skip(2) != 2) {
      raisePremature();
    }
  }
}

}  // namespace page
