// The attribute table builder with 100,000 distinct names on one element: every store, the
// growth steps and the final sort into slot order. A second case repeats each name once, so
// that half the stores take the present-name path. The last cases read 100,000 small elements
// (one name each, or nine, which is past the point where names are found through a hash
// map) with and without one huge element of 100,000 names before them: the small ones must
// cost the same after it. The colliding cases store 10,000 names on one element, chosen to
// share the low 16 bits of their MurmurHash3 (and so one home slot in every table up to
// 65,536 slots) or one bucket of the library's unkeyed string hash (the name index's hash
// before it was keyed), beside 10,000 ordinary names of the same length: the ratio is the
// figure.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/colliding_names.hpp"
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

constexpr int kSmallElements = 100000;

// One iteration: an element with every name of `huge` (none when empty), then kSmallElements
// elements with `per_element` names each.
void elements(benchmark::State& state, const std::vector<std::string>& huge) {
  const auto per_element = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> small;
  for (std::size_t i = 0; i < per_element; ++i) {
    // Appended rather than `"s" + to_string`, which trips a false -Wrestrict in g++ 12.
    std::string name = "s";
    name += std::to_string(i);
    small.push_back(std::move(name));
  }
  page::AttrTableBuilder builder;
  for (auto _ : state) {
    builder.clear();
    for (const std::string& name : huge) {
      builder.store(name, "v");
    }
    benchmark::DoNotOptimize(builder.sorted().data());
    for (int element = 0; element < kSmallElements; ++element) {
      builder.clear();
      for (const std::string& name : small) {
        builder.store(name, "v");
      }
      benchmark::DoNotOptimize(builder.sorted().data());
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(huge.size() + kSmallElements * per_element));
}

void BM_SmallElements(benchmark::State& state) {
  elements(state, {});
}
void BM_HugeThenSmallElements(benchmark::State& state) {
  elements(state, makeNames());
}

constexpr std::size_t kChosen = 10000;

// Each name stored twice, the second time through the name index.
void storeEach(benchmark::State& state, const std::vector<std::string>& names) {
  page::AttrTableBuilder builder;
  for (auto _ : state) {
    builder.clear();
    for (int round = 0; round < 2; ++round) {
      for (const std::string& name : names) {
        builder.store(name, "v");
      }
    }
    benchmark::DoNotOptimize(builder.sorted().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(2 * names.size()));
  state.counters["probes_per_name"] =
      static_cast<double>(builder.probeCount()) /
      static_cast<double>(static_cast<std::size_t>(state.iterations()) * names.size());
}

// The name sets are made once: the benchmark library calls each function several times.
void BM_OrdinaryNames(benchmark::State& state) {
  static const std::vector<std::string> names = testing_support::ordinaryNames(kChosen, 12);
  storeEach(state, names);
}
void BM_SharedHomeSlot(benchmark::State& state) {
  static const std::vector<std::string> names =
      testing_support::murmur3CollidingNames(0xffff, 0x2a5, kChosen, 12);
  storeEach(state, names);
}
void BM_SharedIndexBucket(benchmark::State& state) {
  // Finding them takes about a second.
  static const std::vector<std::string> names = testing_support::unkeyedBucketNames(kChosen, 12);
  storeEach(state, names);
}

}  // namespace

BENCHMARK(BM_OrdinaryNames)->Name("AttrTable/ordinary_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedHomeSlot)
    ->Name("AttrTable/shared_home_slot_10000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedIndexBucket)
    ->Name("AttrTable/shared_index_bucket_10000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallElements)
    ->Name("AttrTable/small_elements")
    ->Arg(1)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeThenSmallElements)
    ->Name("AttrTable/huge_then_small")
    ->Arg(1)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttrTableDistinct)->Name("AttrTable/distinct_100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttrTableRepeated)->Name("AttrTable/repeated_100000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
