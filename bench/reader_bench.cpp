// Throughput of the HTML reader on each corpus page, on the whole corpus in one pass, on the
// large page and on one element with 100,000 attributes; plus the tree's own memory per
// byte of page. The attribute-heavy page (one element with 400,000 names, then a million
// small elements with one attribute each) runs beside its two parts read alone, which it
// should take about the sum of. Pages of about 2 MB of start tags with 2,000, 5,000 or 10,000
// names each run with names chosen to share one bucket of the library's unkeyed string hash
// (the name index's hash before it was keyed) beside ordinary names of the same length: the
// ratio of the two is the figure.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_pages.hpp"
#include "helpers/colliding_names.hpp"
#include "page/html/html_reader.hpp"

namespace {

void readPages(benchmark::State& state, const std::vector<const bench::Page*>& pages) {
  std::size_t bytes = 0;
  std::size_t memory = 0;
  for (const bench::Page* page : pages) {
    bytes += page->bytes.size();
    memory += page::readHtml(page->bytes).memoryUsed();
  }
  for (auto _ : state) {
    for (const bench::Page* page : pages) {
      page::Tree tree = page::readHtml(page->bytes);
      benchmark::DoNotOptimize(tree.nodeCount());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["mem_per_byte"] = static_cast<double>(memory) / static_cast<double>(bytes);
}

std::string manyAttributesPage() {
  std::string page = "<a";
  for (int i = 0; i < 100000; ++i) {
    page += " n" + std::to_string(i) + "=v";
  }
  page += ">x</a>";
  return page;
}

// One element with 400,000 distinct attribute names.
std::string hugeElementPage() {
  std::string page = "<p";
  for (int i = 0; i < 400000; ++i) {
    page += " a" + std::to_string(i);
  }
  page += ">\n";
  return page;
}

// A million void elements with one attribute each.
std::string smallElementsPage() {
  std::string page;
  for (int i = 0; i < 1000000; ++i) {
    page += "<br j>";
  }
  return page;
}

// About 2 MB of "<p NAME... >x</p>" tags with `per_tag` names each: ordinary names, or names
// that the unkeyed string hash puts in one bucket of a map of `per_tag` names. Each name
// starts with a letter, as the reader's attribute names do.
std::string namesPage(std::size_t per_tag, bool colliding) {
  const std::vector<std::string> names = colliding
                                             ? testing_support::unkeyedBucketNames(per_tag, 8, "d")
                                             : testing_support::ordinaryNames(per_tag, 8, "d");
  std::string tag = "<p";
  for (const std::string& name : names) {
    tag += ' ';
    tag += name;
  }
  tag += ">x</p>\n";
  std::string page;
  while (page.size() + tag.size() <= 2'000'000) {
    page += tag;
  }
  return page;
}

void registerNamePages() {
  for (const std::size_t per_tag : {2000, 5000, 10000}) {
    for (const bool colliding : {false, true}) {
      const std::string name = std::string("Reader/names_") +
                               (colliding ? "colliding/" : "ordinary/") + std::to_string(per_tag);
      // Made when the benchmark first runs: finding 10,000 colliding names takes a second.
      benchmark::RegisterBenchmark(name.c_str(), [per_tag, colliding](benchmark::State& state) {
        static std::unordered_map<std::string, bench::Page> made;
        const std::string key = std::to_string(per_tag) + (colliding ? "c" : "o");
        auto [at, added] = made.try_emplace(key);
        if (added) {
          at->second = {key, namesPage(per_tag, colliding)};
        }
        readPages(state, {&at->second});
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string big_path = bench::takeBigPageFlag(argc, argv);
  static std::vector<bench::Page> corpus = bench::loadCorpus();
  static std::vector<bench::Page> extra;
  extra.push_back({"many_attributes", manyAttributesPage()});
  extra.push_back({"huge_element", hugeElementPage()});
  extra.push_back({"small_elements", smallElementsPage()});
  extra.push_back({"huge_then_small", hugeElementPage() + smallElementsPage()});
  if (!big_path.empty()) {
    extra.push_back({"big", bench::readFile(big_path)});
  }

  bench::registerPageBenchmarks("Reader", corpus, extra, readPages);
  registerNamePages();
  return bench::runBenchmarks(argc, argv);
}
