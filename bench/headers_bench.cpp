// The response's header table against names chosen to collide: a head of names that share
// the low bits of the unkeyed hash the table once used (as many bits as the table's mask
// for that many names), then the last of them repeated up to the head's size, beside the
// same head made of ordinary names of the same shape. The ratio of the two rows is the figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/colliding_names.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"
#include "page/net/transport.hpp"

namespace {

// Serves `bytes` in socket-sized pieces.
class MemoryTransport : public page::Transport {
 public:
  explicit MemoryTransport(std::string_view bytes) : rest_(bytes) {}
  std::size_t readSome(char* buffer, std::size_t capacity) override {
    const std::size_t count = std::min({capacity, std::size_t{64 * 1024}, rest_.size()});
    std::copy_n(rest_.data(), count, buffer);
    rest_.remove_prefix(count);
    return count;
  }
  void writeAll(std::string_view) override {}
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }

 private:
  std::string_view rest_;
  bool open_ = true;
};

// Lower-cased 64-bit FNV-1a, the table's hash before it was keyed.
std::uint64_t unkeyedHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : name) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    hash = (hash ^ static_cast<unsigned char>(lower)) * 0x100000001b3ULL;
  }
  return hash;
}

// The mask of a table holding `count` names at most three quarters full.
std::uint64_t maskFor(std::size_t count) {
  std::uint64_t slots = 16;
  while (count * 4 > slots * 3) {
    slots *= 2;
  }
  return slots - 1;
}

std::string headOf(const std::vector<std::string>& names, std::size_t size) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const std::string& name : names) {
    head += name + ": v\r\n";
  }
  while (head.size() < size) {
    head += names.back() + ": v\r\n";
  }
  return head + "Content-Length: 2\r\n\r\nok";
}

void readHead(benchmark::State& state, bool colliding) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const std::vector<std::string> names =
      colliding ? testing_support::collidingNames(unkeyedHash, maskFor(count), count, 8)
                : testing_support::ordinaryNames(count, 8);
  const std::string head = headOf(names, size);
  std::size_t probes = 0;
  for (auto _ : state) {
    MemoryTransport transport(head);
    page::HttpStream stream(transport);
    const page::Response response = page::readResponse(stream);
    probes = response.headers.probes();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.counters["probes"] = static_cast<double>(probes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

void collidingNames(benchmark::State& state) {
  readHead(state, true);
}

void ordinaryNames(benchmark::State& state) {
  readHead(state, false);
}

}  // namespace

BENCHMARK(collidingNames)->Name("Headers/colliding/small")->Args({200, 16 * 1024});
BENCHMARK(ordinaryNames)->Name("Headers/ordinary/small")->Args({200, 16 * 1024});
BENCHMARK(collidingNames)
    ->Name("Headers/colliding")
    ->ArgNames({"names", "head"})
    ->Args({9'990, 1 << 20})
    ->Args({9'990, 4 << 20})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ordinaryNames)
    ->Name("Headers/ordinary")
    ->ArgNames({"names", "head"})
    ->Args({9'990, 1 << 20})
    ->Args({9'990, 4 << 20})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
