#include "page/http/chunked.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helpers/byte_block_print.hpp"
#include "helpers/byte_transport.hpp"
#include "helpers/failure_text.hpp"

namespace {

using testing_support::ByteTransport;

// Hex digits of either case count up to the end or a ";": "1a" is 1 * 16 + 10 = 26. No digits, a
// blank, a sign or an "0x" prefix gives no size. The largest size is 2^63 - 1, and leading zeros
// do not count towards that limit.
TEST(Chunked, SizeLineRule) {
  struct {
    std::string line;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"0", 0},
      {"", std::nullopt},
      {";ext", std::nullopt},
      {"0;", 0},
      {"1a", 26},
      {"FF", 255},
      {"fF;name=value", 255},
      {"10;x;y", 16},
      {"0000000000000000000001", 1},
      {"7fffffffffffffff", 0x7fffffffffffffffULL},
      {"8000000000000000", std::nullopt},
      {"fffffffffffffffffff", std::nullopt},
      {"1a ", std::nullopt},
      {" 1a", std::nullopt},
      {"0x10", std::nullopt},
      {"g", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.size, page::parseChunkSize(c.line)) << c.line;
  }
}

// Decodes `bytes` whole and in every piece size from 1 to 7; all must agree.
std::string decode(const std::string& bytes, std::string* rest = nullptr) {
  std::string first;
  // Piece 0 delivers the bytes whole and sets the reference for the rounds after it. Small pieces
  // split size lines, line ends and data in the middle.
  for (std::size_t piece = 0; piece < 8; ++piece) {
    ByteTransport transport(bytes, piece);
    page::HttpStream stream(transport);
    page::HttpBody body;
    page::readChunkedBody(stream, body);
    if (piece == 0) {
      first = body.str();
      if (rest != nullptr) {
        page::HttpBody tail;
        stream.readToClose(tail);
        *rest = tail.str();
      }
    } else {
      EXPECT_EQ(first, body) << "piece " << piece;
    }
  }
  return first;
}

TEST(Chunked, DecodesChunksWholeAndInPieces) {
  EXPECT_EQ("hello, world", decode("5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n"));
  EXPECT_EQ("", decode("0\r\n\r\n"));
  // Lines, the end of the data included, may end in LF alone.
  EXPECT_EQ("abcdef", decode("3\nabc\n3\r\ndef\n0\n\n"));
  std::string big(200000, 'x');
  big[12345] = 'y';
  EXPECT_EQ(big, decode("30d40\r\n" + big + "\r\n0\r\n\r\n"));
}

// Complete means the empty line was reached; a close before it gives ClosedInTrailers instead of a
// failure, and the body "ab" is kept either way.
TEST(Chunked, TrailersAreReadUpToTheirEmptyLine) {
  using End = page::ChunkedEnd;
  struct {
    std::string bytes;
    End end;
    std::string rest;  // what the next response would start with
  } cases[] = {
      {"2\r\nab\r\n0\r\n\r\nNEXT", End::Complete, "NEXT"},
      {"2\r\nab\r\n0\r\nX-Trailer: 1\r\nX-Other: two\r\nX-Third:\r\n\r\nNEXT", End::Complete,
       "NEXT"},
      {"2\nab\r\n0;ext\nX: 1\n\nNEXT", End::Complete, "NEXT"},
      // The closing inside the trailers ends a whole body.
      {"2\r\nab\r\n0\r\n", End::ClosedInTrailers, ""},
      {"2\r\nab\r\n0\r\nX-Trailer: 1\r\nX-Oth", End::ClosedInTrailers, ""},
      {"2\r\nab\r\n0\r\nX-Trailer: 1\r\n", End::ClosedInTrailers, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1, 2, 5}) {
      ByteTransport transport(c.bytes, piece);
      page::HttpStream stream(transport);
      page::HttpBody body;
      EXPECT_EQ(c.end, page::readChunkedBody(stream, body)) << "piece " << piece << ": " << c.bytes;
      EXPECT_EQ("ab", body) << c.bytes;
      page::HttpBody tail;
      // This must follow the decoding on the same stream: "NEXT" coming back whole proves that
      // nothing past the empty line was consumed.
      stream.readToClose(tail);
      EXPECT_EQ(c.rest, tail) << "piece " << piece << ": " << c.bytes;
    }
  }
}

TEST(Chunked, Failures) {
  struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"5\r\nhello\r\nzz\r\n0\r\n\r\n", "Invalid chunk size: zz"},
      {"5 \r\nhello\r\n", "Invalid chunk size: 5 "},
      {"10000000000000000\r\n", "Invalid chunk size: 10000000000000000"},
      // A size line needs a digit: an empty one is no last chunk.
      {"6\r\n<html>\r\n\r\n21\r\n", "Invalid chunk size: "},
      {";x\r\n", "Invalid chunk size: ;x"},
      {"0" + std::string(1'000'000, '0') + "5\r\nhello\r\n0\r\n\r\n",
       "Invalid chunk size: " + std::string(1'000'000, '0')},
      {"", "Server terminated connection prematurely"},
      {"5\r\nhel", "Server terminated connection prematurely"},
      {"5\r\nhello", "Server terminated connection prematurely"},
      {"5\r\nhello\r", "Server terminated connection prematurely"},
      {"5\r\nhello\r\n", "Server terminated connection prematurely"},
      {"5\r\nhello\r\nzz", "Server terminated connection prematurely"},
      // The data ends with its line end and nothing else.
      {"3\r\nabcXY3\r\ndef\r\n0\r\n\r\n", "chunk data not followed by CR LF"},
      {"3\r\nabc \r\n0\r\n\r\n", "chunk data not followed by CR LF"},
      {"3\r\nabcd\r\n0\r\n\r\n", "chunk data not followed by CR LF"},
      {"3\r\nabc" + std::string(1'000'001, 'x') + "\r\n", "chunk data not followed by CR LF"},
      {"3\r\nabc\rX\n0\r\n\r\n", "bare CR in a response line"},
      // A CR ends no line without its LF: not a size line, not a trailer line.
      {"3\rabc\r\n0\r\n\r\n", "bare CR in a response line"},
      {"3\r\nabc\r\n0\r\nX: 1\rY: 2\r\n\r\n", "bare CR in a response line"},
      // An absurd size is read as data arrives, never allocated up front.
      {"38d7ea4c68000\r\nonly this", "Server terminated connection prematurely"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1}) {
      ByteTransport transport(c.bytes, piece);
      page::HttpStream stream(transport);
      page::HttpBody body;
      EXPECT_EQ("Protocol: " + c.message,
                testing_support::failureOf([&] { page::readChunkedBody(stream, body); }))
          << c.bytes;
    }
  }
}

}  // namespace
