// The HTML reader alone: the tree it builds must be well formed whatever the bytes.

#include <string_view>

#include "fuzz_target.hpp"
#include "page/html/html_reader.hpp"
#include "support/trace.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  try {
    checkTreeShape(page::readHtml(page));
  } catch (const support::StopForTesting&) {
    // The nesting limit ends the real program by design.
  }
  fuzzCheck(support::depth() == 0, "every frame popped");
  return 0;
}
