#pragma once
// Pages shared by the benchmark programs: every page of the corpus, read once at start-up,
// and an optional large page named on the command line.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Page {
  std::string name;   // file name, e.g. "yahoo-2.html"
  std::string bytes;  // the whole file
};

// Every regular file of the corpus directory, sorted by name.
std::vector<Page> loadCorpus();

// Reads a whole file; throws std::runtime_error when it cannot.
std::string readFile(const std::string& path);

// Removes "--big_page=PATH" from the arguments and returns PATH ("" when absent), so that the
// benchmark library sees only its own flags.
std::string takeBigPageFlag(int& argc, char** argv);

// Total bytes of a page set (for corpus-wide throughput).
std::size_t totalBytes(const std::vector<Page>& pages);

// Reads a set of pages once per benchmark iteration.
using PagesRun = std::function<void(benchmark::State&, const std::vector<const Page*>&)>;

// Registers PREFIX/<name> for each corpus page, PREFIX/corpus for all of them together, then
// PREFIX/<name> for each extra page. The pages must outlive the benchmarks.
void registerPageBenchmarks(const std::string& prefix, const std::vector<Page>& corpus,
                            const std::vector<Page>& extra, const PagesRun& run);

// Parses the benchmark flags left in the arguments and runs what was registered; returns the
// exit status.
int runBenchmarks(int& argc, char** argv);

}  // namespace bench
