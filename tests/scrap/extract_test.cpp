#include "scrap/extract.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>

#include "helpers/capture.hpp"
#include "helpers/tree_build.hpp"
#include "scrap/forms.hpp"
#include "support/console.hpp"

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

// The pass as a plain walk, rule by rule and line by line, storing at every match: what the
// pass must print and store, however it shares its work.
std::string referencePass(Entry& entry, const page::Node& root) {
  std::string out;
  for (std::size_t i = 0; i < entry.desc.size(); ++i) {
    Descriptor& rule = entry.desc[i];
    out += descriptorLine(i, rule);
    for (const page::Node* context : searchByTag(root, rule.html_context_tag)) {
      for (const page::Node* candidate : searchByTag(*context, rule.html_tag)) {
        std::string text = innerText(*candidate);
        if (!rule.attrs.empty()) {
          if (candidate->attrs() == nullptr || !candidate->attrs()->has(rule.attrs)) {
            continue;
          }
          std::string_view value = candidate->attrs()->get(rule.attrs);
          out += "found key [" + rule.attrs + "] in : " + markupForm(*candidate) + "\n";
          out += "value: " + std::string(value) + "\n";
          if (rule.contains_string.empty()) {
            rule.content = value;
            continue;
          }
          out += " and string(innerText): " + text + "\n";
        } else if (!rule.contains_string.empty()) {
          out += " string(innerText): " + text + "\n";
        } else {
          continue;
        }
        if (containsText(text, rule.contains_string)) {
          out += "PATTERN MATCH\n";
          rule.content = text;
        }
      }
    }
  }
  return out;
}

// A random tree over a few tags, attributes and texts, so that contexts nest, candidates hold
// candidates and rules share what they ask.
testing_support::Sketch randomSketch(std::mt19937& random, int depth) {
  static const char* const kTags[] = {"div", "a", "p", "b"};
  static const char* const kTexts[] = {"a", "b", "ab & <c>", "it's", " ", "ba"};
  auto pick = [&random](auto& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(random)];
  };
  testing_support::Sketch node = el(pick(kTags));
  if (random() % 2 == 0) {
    node.attrs.push_back({"href", std::string("h") + pick(kTexts)});
  }
  if (random() % 4 == 0) {
    node.attrs.push_back({"class", pick(kTexts)});
  }
  const unsigned children = depth > 5 ? 0 : static_cast<unsigned>(random() % 4);
  for (unsigned i = 0; i < children; ++i) {
    if (random() % 3 == 0) {
      node.children.push_back(tx(pick(kTexts)));
    } else {
      node.children.push_back(randomSketch(random, depth + 1));
    }
  }
  return node;
}

Entry randomRules(std::mt19937& random) {
  static const char* const kTags[] = {"div", "a", "p", "none"};
  static const char* const kAttrs[] = {"", "href", "class"};
  static const char* const kParts[] = {"", "a", "b &", "ba"};
  Entry entry = builtIn();
  const unsigned extra = static_cast<unsigned>(random() % 5);
  for (unsigned i = 0; i < extra; ++i) {
    entry.desc.push_back(Descriptor{"r" + std::to_string(i), kTags[random() % 4],
                                    kTags[random() % 4], kParts[random() % 4], kAttrs[random() % 3],
                                    i % 2 == 0 ? "" : "before"});
  }
  return entry;
}

// An output on a pipe nobody reads: writes fail (EPIPE) and later lines need not be built,
// but the walk and every store go on as with a reader.
class UnreadOutput {
 public:
  UnreadOutput() {
    previous_ = ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) == 0) {
      ::close(fds[0]);
      fd_ = fds[1];
    }
  }
  ~UnreadOutput() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    ::signal(SIGPIPE, previous_);
  }
  UnreadOutput(const UnreadOutput&) = delete;
  UnreadOutput& operator=(const UnreadOutput&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  void (*previous_)(int) = SIG_DFL;
};

// Shared searches, forms kept or rebuilt, stores held to the end of a rule: the same lines
// and values as the plain walk, whatever the budget. With nobody reading, the same values,
// and no markup form is built at all.
TEST(Pass, SameAsAPlainWalkOnRandomTreesAndRules) {
  std::mt19937 random(27);
  for (int round = 0; round < 300; ++round) {
    page::Tree tree = buildTree({el("html", {randomSketch(random, 0), randomSketch(random, 0)})});
    Entry rules = randomRules(random);
    Entry expected = rules;
    const std::string expected_out = referencePass(expected, *tree.root());
    for (std::optional<std::size_t> budget :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
          std::optional<std::size_t>{60}}) {
      for (const bool read : {true, false}) {
        const std::string label = "round " + std::to_string(round) + ", budget " +
                                  (budget ? std::to_string(*budget) : "unset") +
                                  (read ? "" : ", unread");
        Entry entry = rules;
        Entry returned;
        PassCounts counts;
        PassOptions options;
        options.form_budget = budget;
        options.counts = &counts;
        if (read) {
          std::string out =
              captureStdout([&] { returned = getEntryFromHtml(entry, *tree.root(), options); });
          ASSERT_EQ(expected_out, out) << label;
        } else {
          UnreadOutput unread;
          support::Output output(unread.fd());
          options.output = &output;
          returned = getEntryFromHtml(entry, *tree.root(), options);
          EXPECT_TRUE(output.failed()) << label;
        }
        ASSERT_EQ(expected, entry) << label;
        ASSERT_EQ(expected, returned) << label;
        if (!read) {
          ASSERT_EQ(0u, counts.forms_built) << label;
          ASSERT_EQ(0u, counts.markup_bytes_built) << label;
          ASSERT_EQ(0u, counts.forms_reused) << label;
        }
      }
    }
  }
}

// The built-in rules 0-2 share tag, context and attribute, and nested contexts visit a link
// again: each form is built once while the budget holds them, else once per line.
TEST(Pass, EachMarkupFormBuiltOncePerPassWithinTheBudget) {
  page::Tree tree =
      buildTree({el("body", {el("div", {el("a", {{"href", "1"}}, {tx("one")}),
                                        el("div", {el("a", {{"href", "2"}}, {el("b", {tx("two")})}),
                                                   el("a", {tx("no href")})})})})});
  const std::string one = markupForm(*searchByTag(*tree.root(), "a")[0]);
  const std::string two = markupForm(*searchByTag(*tree.root(), "a")[1]);
  ASSERT_LT(one.size(), two.size());
  Entry plain = builtIn();
  const std::string expected = referencePass(plain, *tree.root());
  // Per rule: link 1 under the outer div, link 2 under both; three rules print them.
  struct {
    std::optional<std::size_t> budget;
    std::size_t built;
    std::size_t bytes;
  } cases[] = {
      {std::nullopt, 2, one.size() + two.size()},
      {one.size() + two.size(), 2, one.size() + two.size()},
      // Each would fit alone; only the first built is kept.
      {two.size(), 1 + 6, one.size() + 6 * two.size()},
      {0, 9, 3 * one.size() + 6 * two.size()},
  };
  for (const auto& c : cases) {
    Entry entry = builtIn();
    PassCounts counts;
    PassOptions options;
    options.form_budget = c.budget;
    options.counts = &counts;
    EXPECT_EQ(expected, captureStdout([&] { getEntryFromHtml(entry, *tree.root(), options); }));
    EXPECT_EQ(plain, entry);
    EXPECT_EQ(c.built, counts.forms_built) << c.budget.value_or(-1);
    EXPECT_EQ(c.bytes, counts.markup_bytes_built) << c.budget.value_or(-1);
    EXPECT_EQ(9 - c.built, counts.forms_reused) << c.budget.value_or(-1);
  }
}

}  // namespace
}  // namespace scrap
