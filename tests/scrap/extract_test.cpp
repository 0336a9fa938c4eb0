#include "scrap/extract.hpp"

#include <gtest/gtest.h>

#include "helpers/capture.hpp"
#include "helpers/tree_build.hpp"
#include "scrap/forms.hpp"

namespace scrap {
namespace {

using testing_support::buildTree;
using testing_support::captureStdout;
using testing_support::cm;
using testing_support::el;
using testing_support::tx;

std::string tags(const std::vector<const page::Node*>& nodes) {
  std::string out;
  for (const page::Node* node : nodes) {
    out += out.empty() ? "" : " ";
    out += node->tag();
    if (const page::AttrTable* table = node->attrs(); table && table->has("id")) {
      out += "#" + std::string(table->get("id"));
    }
  }
  return out;
}

TEST(SearchByTag, DepthFirstDocumentOrderWithoutTheStart) {
  page::Tree tree = buildTree({el("div", {{"id", "outer"}},
                                  {el("p", {el("div", {{"id", "inner"}}, {el("a")})}),
                                   el("div", {{"id", "second"}}), tx("t"), el("DIV")})});
  const page::Node& root = *tree.root();
  EXPECT_EQ("div#inner div#second", tags(searchByTag(root, "div")));
  EXPECT_EQ("DIV", tags(searchByTag(root, "DIV")));
  EXPECT_EQ("", tags(searchByTag(root, "Div")));
  EXPECT_EQ("a", tags(searchByTag(root, "a")));
  const page::Node* inner = searchByTag(root, "div")[0];
  EXPECT_EQ("", tags(searchByTag(*inner, "div")));

  page::Tree text_only = buildTree({tx("hello")});
  EXPECT_TRUE(searchByTag(*text_only.root(), "div").empty());
}

TEST(InnerText, JoinsTextNodesOnly) {
  page::Tree tree = buildTree(
      {el("a", {tx("Hello "), el("b", {tx("world"), cm("no")}), tx("!")}), el("i", {cm("c")})});
  const page::Node& document = *tree.root();
  auto children = document.children();
  EXPECT_EQ("Hello world!", innerText(*children.begin()));
  EXPECT_EQ("", innerText(*std::next(children.begin())));
  page::Tree comment = buildTree({cm("x")});
  EXPECT_EQ("", innerText(*comment.root()));
}

TEST(ContainsText, ByteExact) {
  EXPECT_FALSE(containsText("ABC", "a"));
  EXPECT_TRUE(containsText("xABCx", "BC"));
  EXPECT_FALSE(containsText("ab", "abc"));
  EXPECT_TRUE(containsText("", ""));
}

struct PassResult {
  std::string out;
  Entry returned;
  Entry updated;
};

PassResult runPass(Entry entry, const std::vector<testing_support::Sketch>& page) {
  page::Tree tree = buildTree(page);
  PassResult result;
  result.out = captureStdout([&] { result.returned = getEntryFromHtml(entry, *tree.root()); });
  result.updated = entry;
  return result;
}

Entry builtIn() {
  Entry entry;
  appendBuiltInRules(entry);
  return entry;
}

std::string descriptorLine(std::size_t i, const Descriptor& rule) {
  return "descriptor " + std::to_string(i) + " content: " + recordForm(rule) + "\n";
}

TEST(Pass, BuiltInRulesOnASmallPage) {
  auto result = runPass(
      builtIn(), {el("html", {el("body", {el("div", {el("a", {{"href", "x"}}, {tx("b")})})})})});
  Entry before = builtIn();
  std::string found = "found key [href] in : <a href=\"x\">b</a>\nvalue: x\n";
  EXPECT_EQ(descriptorLine(0, before.desc[0]) + found + descriptorLine(1, before.desc[1]) + found +
                " and string(innerText): b\n" + descriptorLine(2, before.desc[2]) + found +
                descriptorLine(3, before.desc[3]),
            result.out);
  EXPECT_EQ("x", result.updated.desc[0].content);
  EXPECT_EQ("", result.updated.desc[1].content);
  EXPECT_EQ("x", result.updated.desc[2].content);
  EXPECT_EQ("", result.updated.desc[3].content);
  EXPECT_EQ(result.updated, result.returned);
}

TEST(Pass, NestedContextsVisitACandidateOncePerContextOuterFirst) {
  Entry entry{{Descriptor{"r", "a", "div", "", "href", ""}}};
  auto result = runPass(entry, {el("div", {{"id", "o"}},
                                   {el("a", {{"href", "1"}}, {tx("one")}),
                                    el("div", {el("a", {{"href", "2"}}, {tx("two")})})})});
  // The root is the outer div itself, which the search never lists: only the inner one counts.
  EXPECT_EQ(
      descriptorLine(0, entry.desc[0]) + "found key [href] in : <a href=\"2\">two</a>\nvalue: 2\n",
      result.out);

  auto wrapped = runPass(
      entry, {el("body", {el("div", {el("a", {{"href", "1"}}, {tx("one")}),
                                     el("div", {el("a", {{"href", "2"}}, {tx("two")})})})})});
  std::string one = "found key [href] in : <a href=\"1\">one</a>\nvalue: 1\n";
  std::string two = "found key [href] in : <a href=\"2\">two</a>\nvalue: 2\n";
  EXPECT_EQ(descriptorLine(0, entry.desc[0]) + one + two + two, wrapped.out);
  EXPECT_EQ("2", wrapped.updated.desc[0].content);
}

TEST(Pass, CandidateRules) {
  // The "a" right after the div in document order is outside every context.
  auto page = std::vector<testing_support::Sketch>{
      el("body", {el("div", {el("a", {tx("x")}), el("a", {{"href", "h"}}, {tx("ABC")}),
                             el("a", {{"title", "t"}}, {tx("has a")}), el("div", {tx("in")})}),
                  el("a", {{"href", "o"}}, {tx("out")})})};
  struct {
    Descriptor rule;
    std::string trace;  // after the descriptor line
    std::string content;
  } cases[] = {
      // A bare "a" and one without the attribute are skipped silently.
      {{"k", "a", "div", "", "href", ""},
       "found key [href] in : <a href=\"h\">ABC</a>\nvalue: h\n",
       "h"},
      // Attribute and text both set: the value is printed, the inner text is stored.
      {{"k", "a", "div", "B", "href", ""},
       "found key [href] in : <a href=\"h\">ABC</a>\nvalue: h\n and string(innerText): ABC\n"
       "PATTERN MATCH\n",
       "ABC"},
      // Case-sensitive substring test: the key prints, nothing is stored.
      {{"k", "a", "div", "a", "href", "kept"},
       "found key [href] in : <a href=\"h\">ABC</a>\nvalue: h\n and string(innerText): ABC\n",
       "kept"},
      // Text only: every candidate is inspected, the last match wins.
      {{"k", "a", "div", "a", "", ""},
       " string(innerText): x\n string(innerText): ABC\n string(innerText): has a\n"
       "PATTERN MATCH\n",
       "has a"},
      // Neither attribute nor text: only the descriptor line.
      {{"k", "a", "div", "", "", ""}, "", ""},
      // Context and candidate both "div": only the div nested inside a div.
      {{"k", "div", "div", "i", "", ""}, " string(innerText): in\nPATTERN MATCH\n", "in"},
      // Candidates come from inside a context only, never from what follows it.
      {{"k", "a", "div", "out", "", "kept"},
       " string(innerText): x\n string(innerText): ABC\n string(innerText): has a\n",
       "kept"},
      // No context element at all.
      {{"k", "a", "section", "", "href", "old"}, "", "old"},
  };
  for (const auto& c : cases) {
    Entry entry{{c.rule}};
    auto result = runPass(entry, page);
    EXPECT_EQ(descriptorLine(0, c.rule) + c.trace, result.out) << recordForm(c.rule);
    EXPECT_EQ(c.content, result.updated.desc[0].content) << recordForm(c.rule);
    EXPECT_EQ(result.updated, result.returned);
  }
}

TEST(Pass, PagesWithoutElementsOrRulesPrintOnlyDescriptorLines) {
  Entry entry = builtIn();
  for (const auto& page : {std::vector<testing_support::Sketch>{cm("only")},
                           std::vector<testing_support::Sketch>{tx("hello")},
                           std::vector<testing_support::Sketch>{}}) {
    auto result = runPass(entry, page);
    std::string expected;
    for (std::size_t i = 0; i < entry.desc.size(); ++i) {
      expected += descriptorLine(i, entry.desc[i]);
    }
    EXPECT_EQ(expected, result.out);
    EXPECT_EQ(entry, result.returned);
  }
  auto empty = runPass(Entry{}, {el("div", {el("a", {{"href", "x"}})})});
  EXPECT_EQ("", empty.out);
  EXPECT_EQ(Entry{}, empty.returned);
}

}  // namespace
}  // namespace scrap
