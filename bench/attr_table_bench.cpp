// The attribute table builder with 100,000 distinct names on one element: every store, the
// growth steps and the final sort into slot order. A second case repeats each name once, so
// that half the stores take the present-name path.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "page/tree/attr_table.hpp"

namespace {

constexpr int kNames = 100000;

std::vector<std::string> makeNames() {
  std::vector<std::string> names;
  names.reserve(kNames);
  for (int i = 0; i < kNames; ++i) {
    names.push_back("data-n" + std::to_string(i));
  }
  return names;
}

void fill(benchmark::State& state, int rounds) {
  const std::vector<std::string> names = makeNames();
  std::size_t bytes = 0;
  for (const std::string& name : names) {
    bytes += name.size() + 1;
  }
  page::AttrTableBuilder builder;
  for (auto _ : state) {
    builder.clear();
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& name : names) {
        builder.store(name, "v");
      }
    }
    benchmark::DoNotOptimize(builder.sorted().data());
  }
  state.SetItemsProcessed(state.iterations() * kNames * rounds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * rounds));
  state.counters["slots"] = builder.slotCount();
}

void BM_AttrTableDistinct(benchmark::State& state) {
  fill(state, 1);
}
void BM_AttrTableRepeated(benchmark::State& state) {
  fill(state, 2);
}

}  // namespace

BENCHMARK(BM_AttrTableDistinct)->Name("AttrTable/distinct_100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttrTableRepeated)->Name("AttrTable/repeated_100000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
