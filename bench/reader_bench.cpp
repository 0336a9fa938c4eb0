// Throughput of the HTML reader on each corpus page, on the whole corpus in one pass, on the
// large page and on one element with 100,000 attributes; plus the tree's own memory per
// byte of page. The attribute-heavy page (one element with 400,000 names, then a million
// small elements with one attribute each) runs beside its two parts read alone, which it
// should take about the sum of.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pages.hpp"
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
  return bench::runBenchmarks(argc, argv);
}
