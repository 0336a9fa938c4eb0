// The chunked decoder and the counted body read, through their public interfaces over a
// Transport that serves a prepared response from memory in socket-sized pieces. Chunk sizes
// go from tiny (the size lines dominate) to large (the copy dominates).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "memory_transport.hpp"
#include "page/http/chunked.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"

namespace {

using bench_support::MemoryTransport;

constexpr std::size_t kSocketPiece = 64 * 1024;

// Encodes a body in HTTP chunked form. chunk_size must not be zero: it divides in the reserve
// below and advances the loop.
std::string chunkedBody(std::size_t body_size, std::size_t chunk_size) {
  std::string encoded;
  // Allows 12 bytes of framing per full chunk plus room for the ending, to avoid regrowth. For
  // 10240 bytes in chunks of 1024 it reserves 10240 + 120 + 16 = 10376, and 10315 are used.
  encoded.reserve(body_size + body_size / chunk_size * 12 + 16);
  char line[32];
  for (std::size_t done = 0; done < body_size; done += chunk_size) {
    // The last chunk may be shorter: a body of 10 in chunks of 4 gives 4, 4 and 2.
    const std::size_t count = std::min(chunk_size, body_size - done);
    // snprintf is an argument here, so it has filled the line and returned its length before
    // append copies from it.
    encoded.append(line,
                   static_cast<std::size_t>(std::snprintf(line, sizeof line, "%zx\r\n", count)));
    encoded.append(count, static_cast<char>('a' + done % 26));
    encoded.append("\r\n");
  }
  // The zero-size chunk ends the body, and the blank line after it closes an empty trailer
  // section.
  encoded.append("0\r\n\r\n");
  return encoded;
}

void decodeChunked(benchmark::State& state) {
  const auto body_size = static_cast<std::size_t>(state.range(0));
  const auto chunk_size = static_cast<std::size_t>(state.range(1));
  const std::string encoded = chunkedBody(body_size, chunk_size);
  for (auto _ : state) {
    // Reading uses up the transport's view, so each iteration needs a new transport and stream;
    // the encoded text itself is built once, outside the timing.
    MemoryTransport transport(encoded, kSocketPiece);
    page::HttpStream stream(transport);
    page::HttpBody body;
    page::readChunkedBody(stream, body);
    benchmark::DoNotOptimize(body.data());
  }
  // Counts decoded bytes, not framing: a 16-byte chunk takes 22 bytes encoded but adds 16.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}

void readCounted(benchmark::State& state) {
  const auto body_size = static_cast<std::size_t>(state.range(0));
  // The declared length must equal the number of bytes appended below, as it tells the reader
  // where the body ends.
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) +
                         "\r\nContent-Type: text/html\r\n\r\n";
  response.append(body_size, 'a');
  for (auto _ : state) {
    MemoryTransport transport(response, kSocketPiece);
    page::HttpStream stream(transport);
    page::Response read = page::readResponse(stream);
    benchmark::DoNotOptimize(read.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}

}  // namespace

BENCHMARK(decodeChunked)
    ->Name("Chunked/small")
    ->Args({10 * 1024, 1024})
    ->Unit(benchmark::kMicrosecond);
// The same 64 MiB body is cut into 4,194,304, then 16,384, then 64 chunks; a 1 MiB chunk is larger
// than one 64 KiB piece, so it spans several reads.
BENCHMARK(decodeChunked)
    ->Name("Chunked/64MiB")
    ->ArgNames({"body", "chunk"})
    ->Args({64 << 20, 16})
    ->Args({64 << 20, 4096})
    ->Args({64 << 20, 1 << 20})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(readCounted)->Name("Counted/64MiB")->Arg(64 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
