// The whole tool over http: the real binary fetches from a real nginx and prints the rule list,
// the trace and the extracted values.

#include <gtest/gtest.h>

#include <string>

#include "helpers/expected_run.hpp"
#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"

namespace {

using testing_support::expectedOutput;
using testing_support::Nginx;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::TempDir;

// One link meets four rules. Rules 0 and 2 take its href "x". Rule 1 also wants "a" in the text,
// but the text is "b", so it logs the found key and the inner text and keeps its content empty.
// Rule 3 names tags the page does not have and logs nothing beyond its own line.
TEST(WholeTool, SmallPageGivesTheExactOutput) {
  SKIP_WITHOUT_NGINX();
  TempDir root;
  root.write("index.html", "<html><body><div><a href=\"x\">b</a></div></body></html>");
  auto nginx = Nginx::start(root.path(), "");
  std::string url = nginx->url("/index.html");
  auto result = runTool(url + "\n");
  // The rule list is printed twice, before and after extraction; the two differ only in the
  // content of rules 0 and 2.
  std::string before =
      R"((desc: @[(name: "alink", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: ""), (name: "key_and_string_search", html_tag: "a", html_context_tag: "div", contains_string: "a", attrs: "href", content: ""), (name: "anotherlin", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: ""), (name: "anotherlin", html_tag: "sdfga", html_context_tag: "didfgv", contains_string: "", attrs: "hdsfgref", content: "")]))";
  std::string after =
      R"((desc: @[(name: "alink", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: "x"), (name: "key_and_string_search", html_tag: "a", html_context_tag: "div", contains_string: "a", attrs: "href", content: ""), (name: "anotherlin", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: "x"), (name: "anotherlin", html_tag: "sdfga", html_context_tag: "didfgv", contains_string: "", attrs: "hdsfgref", content: "")]))";
  std::string found = "found key [href] in : <a href=\"x\">b</a>\nvalue: x\n";
  // Put together in printing order, because the test compares the output byte for byte.
  std::string expected =
      "URL:\ngiven url is: " + url + "\n" + before + "\n" +
      R"(descriptor 0 content: (name: "alink", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: ""))"
      "\n" +
      found +
      R"(descriptor 1 content: (name: "key_and_string_search", html_tag: "a", html_context_tag: "div", contains_string: "a", attrs: "href", content: ""))"
      "\n" +
      found + " and string(innerText): b\n" +
      R"(descriptor 2 content: (name: "anotherlin", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: ""))"
      "\n" +
      found +
      R"(descriptor 3 content: (name: "anotherlin", html_tag: "sdfga", html_context_tag: "didfgv", contains_string: "", attrs: "hdsfgref", content: ""))"
      "\n" +
      after + "\n";
  EXPECT_EQ(expected, result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.exit_code);
}

TEST(WholeTool, CorpusPagesMatchTheLibraryPass) {
  SKIP_WITHOUT_NGINX();
  TempDir root;
  const char* pages[] = {"001.html", "002.html", "005-unescape-html-entities.html"};
  for (const char* name : pages) {
    std::string page = readFile(std::string(SCRAP_CORPUS_DIR) + "/" + name);
    // An empty result is taken as a missing page and skips the whole test, so a machine without
    // the corpus does not report a failure.
    if (page.empty()) {
      GTEST_SKIP() << "corpus page " << name << " not found in " << SCRAP_CORPUS_DIR
                   << " (the SCRAP_CORPUS_DIR setting of the build)";
    }
    root.write(name, page);
  }
  auto nginx = Nginx::start(root.path(), "");
  for (const char* name : pages) {
    std::string url = nginx->url(std::string("/") + name);
    auto result = runTool(url + "\n");
    EXPECT_EQ(0, result.exit_code) << name << "\n" << result.err;
    // The expectation is computed from the copy nginx serves, so both sides work on the same
    // bytes.
    std::string expected = expectedOutput(url, readFile(root.path() + "/" + name));
    // Sizes are compared first and the texts only as a truth value, so a mismatch does not dump
    // two whole outputs into the log.
    EXPECT_EQ(expected.size(), result.out.size()) << name;
    EXPECT_TRUE(expected == result.out) << name;
  }
}

// The limit of 2000 counts active routines, not elements, which is why 1500 nested divs can reach
// it, while 400 must still be read in full.
TEST(WholeTool, DeepPagesStopAtTheNestingLimit) {
  SKIP_WITHOUT_NGINX();
  TempDir root;
  // Puts the link at the innermost level: nested(2) gives two opening divs, the link, then two
  // closing divs. Finding "deep" in the output therefore shows that reading got to the bottom.
  auto nested = [](int depth) {
    std::string page;
    for (int i = 0; i < depth; ++i) {
      page += "<div>";
    }
    page += "<a href=\"deep\">x</a>";
    for (int i = 0; i < depth; ++i) {
      page += "</div>";
    }
    return page;
  };
  root.write("400.html", nested(400));
  root.write("1500.html", nested(1500));
  auto nginx = Nginx::start(root.path(), "");

  auto fine = runTool(nginx->url("/400.html") + "\n");
  EXPECT_EQ(0, fine.exit_code) << fine.err;
  EXPECT_NE(std::string::npos, fine.out.find("content: \"deep\""));

  auto stopped = runTool(nginx->url("/1500.html") + "\n");
  EXPECT_EQ(1, stopped.exit_code);
  // Exit code 1 without a signal tells the deliberate stop from a crash by stack overflow.
  EXPECT_EQ(0, stopped.term_signal);
  EXPECT_TRUE(stopped.err.starts_with("Traceback (most recent call last)\n")) << stopped.err;
  EXPECT_NE(std::string::npos,
            stopped.err.find("\nError: call depth limit reached in a debug build (2000 function "
                             "calls)."));
  // The stop writes its own message and exits without throwing a Failure, so the driver's report
  // must not appear.
  EXPECT_EQ(std::string::npos, stopped.err.find("unhandled exception"));
  // The rule list is printed only after reading: the run stopped before it.
  EXPECT_EQ(std::string::npos, stopped.out.find("(desc:"));
}

}  // namespace
