// The reader, then the markup writer and the extraction pass with the built-in rules.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "page/html/html_reader.hpp"
#include "scrap/extract.hpp"
#include "scrap/forms.hpp"
#include "support/console.hpp"
#include "support/trace.hpp"

namespace {

// How many nodes the pass would print at most: every "a" is printed with its subtree once
// per enclosing "div". Nested contexts make that grow with the cube of the depth by design,
// so a small input can ask for gigabytes of output; such inputs skip the pass.
std::uint64_t passOutputNodes(const page::Tree& tree) {
  const page::Node* first = tree.document();
  const std::size_t count = tree.nodeCount();
  std::vector<std::uint64_t> before(count + 1, 0);  // candidate nodes ahead of each index
  for (std::size_t i = 0; i < count; ++i) {
    const page::Node& node = first[i];
    before[i + 1] = before[i] + (node.isElement() && node.tag() == "a" ? node.subtreeSize() : 0);
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const page::Node& node = first[i];
    if (node.isElement() && node.tag() == "div") {
      total += before[i + node.subtreeSize()] - before[i + 1];
    }
  }
  return total;
}

constexpr std::uint64_t kPassBudget = 4'000'000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifndef SCRAP_PRINT_TO_MEMORY
  // The replay build prints for real: a line per candidate, whose bytes are not the point.
  std::FILE* sink = std::freopen("/dev/null", "w", stdout);
  fuzzCheck(sink != nullptr, "standard output goes to /dev/null");
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  try {
    page::Tree tree = page::readHtml(page);
    checkTreeShape(tree);
    std::string markup;
    scrap::appendMarkup(markup, *tree.root());
    if (passOutputNodes(tree) <= kPassBudget) {
      scrap::Entry entry;
      scrap::appendBuiltInRules(entry);
      scrap::Entry result = scrap::getEntryFromHtml(entry, *tree.root());
      fuzzCheck(result == entry, "the pass returns the updated entry");
#ifdef SCRAP_PRINT_TO_MEMORY
      support::clearPrinted();
#endif
    }
  } catch (const support::StopForTesting&) {
    // The nesting limit ends the real program by design.
  }
  fuzzCheck(support::depth() == 0, "every frame popped");
  return 0;
}
