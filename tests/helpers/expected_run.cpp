#include "helpers/expected_run.hpp"

#include <gtest/gtest.h>

#include "helpers/capture.hpp"
#include "helpers/tls_error.hpp"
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
  // The trace comes back as captured text, the extracted entry through the lambda's reference.
  out += captureStdout([&] { result = scrap::getEntryFromHtml(entry, *tree.root()); });
  out += scrap::entryForm(result) + "\n";
  return out;
}

void expectFailedRun(const ProcessResult& result, const std::string& url,
                     const std::string& last_line, const std::string& label) {
  EXPECT_EQ(1, result.exit_code) << label << "\n" << result.err;
  EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out) << label;
  EXPECT_TRUE(withoutLibraryCodes(result.err).ends_with("\n" + last_line + "\n")) << label << "\n"
                                                                                  << result.err;
}

void expectRun(const ProcessResult& result, const std::string& url, const std::string& page,
               const std::string& failure, const std::string& label) {
  if (failure.empty()) {
    EXPECT_EQ(0, result.exit_code) << label << "\n" << result.err;
    EXPECT_EQ(expectedOutput(url, page), result.out) << label;
  } else {
    expectFailedRun(result, url, failure, label);
  }
}

}  // namespace testing_support
