// The peer reader: libxml2's HTML parser (htmlReadMemory) on the same pages as
// reader_bench, with the same benchmark names under "Libxml/". Its allocations are counted
// through xmlMemSetup so that its memory per byte of page sits beside ours.

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pages.hpp"

namespace {

// Counting is switched on only around the one untimed read that measures memory.
bool g_counting = false;
std::size_t g_live = 0;
std::size_t g_peak = 0;

void countIn(void* block) {
  if (g_counting && block != nullptr) {
    g_live += malloc_usable_size(block);
    g_peak = std::max(g_peak, g_live);
  }
}
void countOut(void* block) {
  if (g_counting && block != nullptr) {
    g_live -= std::min(g_live, malloc_usable_size(block));
  }
}
void* countedMalloc(std::size_t size) {
  void* block = std::malloc(size);
  countIn(block);
  return block;
}
void* countedRealloc(void* old_block, std::size_t size) {
  countOut(old_block);
  void* block = std::realloc(old_block, size);
  countIn(block);
  return block;
}
void countedFree(void* block) {
  countOut(block);
  std::free(block);
}
char* countedStrdup(const char* text) {
  char* copy = strdup(text);
  countIn(copy);
  return copy;
}

// The parser's fastest settings: no error output, no network, compact text nodes, and the
// bytes taken as UTF-8 so that no conversion runs (our reader decodes nothing either).
constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                         HTML_PARSE_NONET | HTML_PARSE_COMPACT;

htmlDocPtr parse(const std::string& bytes) {
  return htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8", kOptions);
}

void readPages(benchmark::State& state, const std::vector<const bench::Page*>& pages) {
  std::size_t bytes = 0;
  std::size_t held = 0;
  std::size_t peak = 0;
  for (const bench::Page* page : pages) {
    bytes += page->bytes.size();
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    htmlDocPtr doc = parse(page->bytes);
    held += g_live;
    peak = std::max(peak, g_peak);
    xmlFreeDoc(doc);
    g_counting = false;
  }
  for (auto _ : state) {
    for (const bench::Page* page : pages) {
      htmlDocPtr doc = parse(page->bytes);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["mem_per_byte"] = static_cast<double>(held) / static_cast<double>(bytes);
  if (pages.size() == 1) {
    state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
  xmlInitParser();
  const std::string big_path = bench::takeBigPageFlag(argc, argv);
  static std::vector<bench::Page> corpus = bench::loadCorpus();
  static std::vector<bench::Page> extra;
  if (!big_path.empty()) {
    extra.push_back({"big", bench::readFile(big_path)});
  }

  bench::registerPageBenchmarks("Libxml", corpus, extra, readPages);
  const int status = bench::runBenchmarks(argc, argv);
  xmlCleanupParser();
  return status;
}
