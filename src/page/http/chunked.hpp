#pragma once
// Chunked transfer framing: the size line rule and the decoder over an HttpStream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "page/http/http_stream.hpp"

namespace page {

// The size of a chunk size line: its leading hexadecimal digits, at least one, ended by ";"
// (extensions are ignored) or by the end of the line. nullopt for a line without a digit
// before its end or ";", any other character, or a size beyond a signed 64-bit integer.
std::optional<std::uint64_t> parseChunkSize(std::string_view line);

// How a chunked body ended: with the empty line after its trailers, or with the connection
// closing inside the trailers (the body is whole, the connection is done).
enum class ChunkedEnd { Complete, ClosedInTrailers };

// Appends the decoded chunks to `body`. Each chunk's data is followed by CR LF (or LF). After
// the last (empty) chunk the trailer lines are read and dropped up to and including the empty
// line that ends them. Throws Protocol "Invalid chunk size: <line>" (a size line too long
// shows its first kMaxLine bytes), "chunk data not followed by CR LF", "Server terminated
// connection prematurely", "bare CR in a response line", and for trailers "invalid headers"
// (a line too long) and "too many headers" (more than kMaxHead in all).
ChunkedEnd readChunkedBody(HttpStream& stream, HttpBody& body);

}  // namespace page
