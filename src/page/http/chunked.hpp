#pragma once
// Chunked transfer framing: the size line rule and the decoder over an HttpStream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "page/http/http_stream.hpp"

namespace page {

// The size of a chunk size line: its leading hexadecimal digits, ended by ";" (extensions
// are ignored) or by the end of the line; an empty line gives 0. nullopt for any other
// character or a size beyond a signed 64-bit integer.
std::optional<std::uint64_t> parseChunkSize(std::string_view line);

// How a chunked body ended: with the empty line after its trailers, or with the connection
// closing inside the trailers (the body is whole, the connection is done).
enum class ChunkedEnd { Complete, ClosedInTrailers };

// Appends the decoded chunks to `body`. After the last (empty) chunk the trailer lines are
// read and dropped up to and including the empty line that ends them. Throws Protocol
// "Invalid chunk size: <line>" and "Server terminated connection prematurely".
ChunkedEnd readChunkedBody(HttpStream& stream, HttpBody& body);

}  // namespace page
