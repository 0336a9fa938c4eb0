/*
 * Reads whole files into memory and turns them into named benchmarks that all call the caller's
 * run function. The calls have an order: takeBigPageFlag comes before runBenchmarks, which stops
 * with status 1 on a flag the library does not know, and pages are registered before the run
 * starts. Registration stores pointers into the caller's vectors, so growing, sorting or
 * destroying a vector afterwards would leave the benchmarks pointing at dead pages.
 */
#include "bench_pages.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  // The size only sets how much to ask for; cutting to gcount below keeps a short read from
  // leaving zero bytes at the end.
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<Page> loadCorpus() {
  std::vector<Page> pages;
  if (!std::filesystem::is_directory(SCRAP_CORPUS_DIR)) {
    throw std::runtime_error("no saved pages in " SCRAP_CORPUS_DIR
                             ": point the build's SCRAP_CORPUS_DIR at their folder");
  }
  for (const auto& item : std::filesystem::directory_iterator(SCRAP_CORPUS_DIR)) {
    if (item.is_regular_file()) {
      pages.push_back({item.path().filename().string(), readFile(item.path().string())});
    }
  }
  // Directory iteration has no specified order, so sorting keeps the benchmark order the same
  // between runs.
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.name < b.name; });
  return pages;
}

std::string takeBigPageFlag(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--big_page=";
  std::string path;
  // Slot 0, the program name, stays. Kept arguments slide down over removed ones: {prog,
  // --big_page=p, --x} becomes {prog, --x} with argc 2 and argv[2] null. If the flag is repeated,
  // the last one wins.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) {
      path = arg.substr(kFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return path;
}

std::size_t totalBytes(const std::vector<Page>& pages) {
  std::size_t total = 0;
  for (const Page& page : pages) {
    total += page.bytes.size();
  }
  return total;
}

void registerPageBenchmarks(const std::string& prefix, const std::vector<Page>& corpus,
                            const std::vector<Page>& extra, const PagesRun& run) {
  std::vector<const Page*> all;
  for (const Page& page : corpus) {
    all.push_back(&page);
    benchmark::RegisterBenchmark((prefix + "/" + page.name).c_str(),
                                 [&page, run](benchmark::State& state) { run(state, {&page}); });
  }
  benchmark::RegisterBenchmark((prefix + "/corpus").c_str(),
                               [all, run](benchmark::State& state) { run(state, all); });
  for (const Page& page : extra) {
    benchmark::RegisterBenchmark((prefix + "/" + page.name).c_str(),
                                 [&page, run](benchmark::State& state) { run(state, {&page}); });
  }
}

int runBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
