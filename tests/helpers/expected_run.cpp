#include "helpers/expected_run.hpp"

#include "helpers/capture.hpp"
#include "page/html/html_reader.hpp"
#include "scrap/extract.hpp"
#include "scrap/forms.hpp"

namespace testing_support {

// The run order of driver::run (src/main/main.cpp) step for step: a change to one is a change
// to the other.
std::string expectedOutput(const std::string& url, const std::string& page) {
  std::string out = "URL:\ngiven url is: " + url + "\n";
  scrap::Entry entry;
  scrap::appendBuiltInRules(entry);
  out += scrap::entryForm(entry) + "\n";
  page::Tree tree = page::readHtml(page);
  scrap::Entry result;
  out += captureStdout([&] { result = scrap::getEntryFromHtml(entry, *tree.root()); });
  out += scrap::entryForm(result) + "\n";
  return out;
}

}  // namespace testing_support
