// The response's header table against names chosen to collide: a head of names that share
// the low bits of the unkeyed hash the table once used (as many bits as the table's mask
// for that many names), then the last of them repeated up to the head's size, beside the
// same head made of ordinary names of the same shape. The ratio of the two rows is the figure.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/colliding_names.hpp"
#include "memory_transport.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"

namespace {

using bench_support::MemoryTransport;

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

// The names of a head, made once per count and kind: colliding ones take about a second to
// find, and the benchmark library calls a benchmark several times.
const std::vector<std::string>& namesFor(std::size_t count, bool colliding) {
  static std::map<std::pair<std::size_t, bool>, std::vector<std::string>> made;
  auto [at, added] = made.try_emplace({count, colliding});
  if (added) {
    at->second = colliding ? testing_support::collidingNames(testing_support::unkeyedHeaderHash,
                                                             maskFor(count), count, 8)
                           : testing_support::ordinaryNames(count, 8);
  }
  return at->second;
}

void readHead(benchmark::State& state, bool colliding) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const std::string head = headOf(namesFor(count, colliding), size);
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
