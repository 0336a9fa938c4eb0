// Throughput of the markup writer and of the extraction pass with the four built-in rules on
// each corpus page, the whole corpus and the large page. The pass prints its trace through
// standard output, which is pointed at /dev/null while it is timed. `Extract` is the pass as
// the tool runs it; `ExtractRebuilding` keeps no markup form, so every trace line builds its
// own, as the pass did before it reused them. Both report the markup they build.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_pages.hpp"
#include "page/html/html_reader.hpp"
#include "scrap/extract.hpp"
#include "scrap/forms.hpp"
#include "scrap/records.hpp"

namespace {

// A page and its tree, read on first use so that a filtered run reads only what it needs.
struct ReadPage {
  const bench::Page* page;
  std::optional<page::Tree> tree;

  const page::Node& root() {
    if (!tree) {
      tree = page::readHtml(page->bytes);
    }
    return *tree->root();
  }
};

scrap::Entry builtInRules() {
  scrap::Entry entry;
  scrap::appendBuiltInRules(entry);
  return entry;
}

// Points standard output at `fd` until destroyed; stdio buffers are flushed on each switch.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (saved_ < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
      throw std::runtime_error("cannot redirect standard output");
    }
  }
  ~StdoutTo() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

// Reads the trees before the clock starts; returns the bytes of the pages.
std::size_t prepare(const std::vector<ReadPage*>& pages) {
  std::size_t bytes = 0;
  for (ReadPage* read : pages) {
    (void)read->root();
    bytes += read->page->bytes.size();
  }
  return bytes;
}

void writeMarkup(benchmark::State& state, const std::vector<ReadPage*>& pages) {
  const std::size_t bytes = prepare(pages);
  std::string out;
  std::size_t written = 0;
  for (auto _ : state) {
    written = 0;
    for (ReadPage* read : pages) {
      out.clear();
      scrap::appendMarkup(out, read->root());
      written += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["out_per_byte"] = static_cast<double>(written) / static_cast<double>(bytes);
}

// Runs the pass over each page; adds what it built to `total` when given.
void runPass(const std::vector<ReadPage*>& pages, scrap::PassOptions options,
             scrap::PassCounts* total = nullptr) {
  scrap::PassCounts counts;
  options.counts = &counts;
  for (ReadPage* read : pages) {
    scrap::Entry entry = builtInRules();
    scrap::Entry result = scrap::getEntryFromHtml(entry, read->root(), options);
    benchmark::DoNotOptimize(result.desc.data());
    if (total != nullptr) {
      total->forms_built += counts.forms_built;
      total->markup_bytes_built += counts.markup_bytes_built;
      total->forms_reused += counts.forms_reused;
    }
  }
}

void extractWith(benchmark::State& state, const std::vector<ReadPage*>& pages,
                 const scrap::PassOptions& options) {
  const std::size_t bytes = prepare(pages);
  // One untimed pass into a scratch file gives the size of the trace and what was built.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), std::fclose);
  scrap::PassCounts built;
  {
    StdoutTo redirect(::fileno(scratch.get()));
    runPass(pages, options, &built);
  }
  std::size_t out_bytes = 0;
  std::size_t lines = 0;
  std::rewind(scratch.get());
  for (int c; (c = std::getc(scratch.get())) != EOF;) {
    ++out_bytes;
    lines += c == '\n' ? 1 : 0;
  }

  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    StdoutTo redirect(null_fd);
    for (auto _ : state) {
      runPass(pages, options);
    }
  }
  ::close(null_fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["out_per_byte"] = static_cast<double>(out_bytes) / static_cast<double>(bytes);
  state.counters["lines_per_kb"] = static_cast<double>(lines) * 1000.0 / static_cast<double>(bytes);
  state.counters["forms_built"] = static_cast<double>(built.forms_built);
  state.counters["forms_reused"] = static_cast<double>(built.forms_reused);
  state.counters["markup_MB_built"] = static_cast<double>(built.markup_bytes_built) / 1e6;
}

void extract(benchmark::State& state, const std::vector<ReadPage*>& pages) {
  extractWith(state, pages, scrap::PassOptions{});
}

void extractRebuilding(benchmark::State& state, const std::vector<ReadPage*>& pages) {
  scrap::PassOptions options;
  options.form_budget = 0;
  extractWith(state, pages, options);
}

void registerAll(const char* label, void (*run)(benchmark::State&, const std::vector<ReadPage*>&),
                 std::vector<ReadPage>& corpus, std::vector<ReadPage>& extra) {
  std::vector<ReadPage*> all;
  for (ReadPage& read : corpus) {
    all.push_back(&read);
    benchmark::RegisterBenchmark((std::string(label) + "/" + read.page->name).c_str(),
                                 [run, &read](benchmark::State& state) { run(state, {&read}); });
  }
  benchmark::RegisterBenchmark((std::string(label) + "/corpus").c_str(),
                               [run, all](benchmark::State& state) { run(state, all); });
  for (ReadPage& read : extra) {
    benchmark::RegisterBenchmark((std::string(label) + "/" + read.page->name).c_str(),
                                 [run, &read](benchmark::State& state) { run(state, {&read}); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string big_path = bench::takeBigPageFlag(argc, argv);
  static std::vector<bench::Page> pages = bench::loadCorpus();
  static std::vector<bench::Page> big_pages;
  if (!big_path.empty()) {
    big_pages.push_back({"big", bench::readFile(big_path)});
  }
  static std::vector<ReadPage> corpus;
  static std::vector<ReadPage> extra;
  for (const bench::Page& page : pages) {
    corpus.push_back({&page, std::nullopt});
  }
  // Many candidates that print nothing (no attributes), inside contexts nested deep and
  // inside a single one: the pass should cost the same on both.
  const std::string anchors = [] {
    std::string out;
    for (int i = 0; i < 1000000; ++i) {
      out += "<a/>";
    }
    return out;
  }();
  std::string nested = "<html>";
  for (int i = 0; i < 985; ++i) {
    nested += "<div>";
  }
  big_pages.push_back({"nested_contexts", nested + anchors});
  big_pages.push_back({"flat_context", "<html><div>" + anchors});
  for (const bench::Page& page : big_pages) {
    extra.push_back({&page, std::nullopt});
  }
  registerAll("Markup", writeMarkup, corpus, extra);
  registerAll("Extract", extract, corpus, extra);
  registerAll("ExtractRebuilding", extractRebuilding, corpus, extra);
  return bench::runBenchmarks(argc, argv);
}
