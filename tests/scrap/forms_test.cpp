#include "scrap/forms.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "helpers/tree_build.hpp"

namespace scrap {
namespace {

using testing_support::buildTree;
using testing_support::cd;
using testing_support::cm;
using testing_support::el;
using testing_support::tx;

// Control bytes with a short name use it (0x1B prints as \e); the others and 0x7F print as \x and
// two uppercase hex digits. Bytes from 0x80 up pass through unchanged. The value that starts with
// a zero byte needs its explicit length, 8, since a C string would end there.
TEST(Quoted, EveryByteClass) {
  struct {
    std::string value;
    std::string_view printed;
  } cases[] = {
      {"", R"("")"},
      {"alink", R"("alink")"},
      {std::string("\x22\x5C\x0A"), R"("\"\\\n")"},
      {"\a\b\t\n\v\f\r\x1B", R"("\a\b\t\n\v\f\r\e")"},
      {"it's", R"("it\'s")"},
      {std::string("\x00\x01\x06\x0E\x1A\x1C\x1F\x7F", 8), R"("\x00\x01\x06\x0E\x1A\x1C\x1F\x7F")"},
      {"\xC3\xA9\xFF\x80", "\"\xC3\xA9\xFF\x80\""},
      {" ~", R"(" ~")"},
  };
  for (const auto& c : cases) {
    // Qualified because a std::string argument can also bring std::quoted into the lookup.
    EXPECT_EQ(c.printed, scrap::quoted(c.value)) << c.printed;
  }
}

TEST(RecordForms, RecordListAndEntry) {
  Descriptor alink{"alink", "a", "div", "", "href", ""};
  EXPECT_EQ(
      R"((name: "alink", html_tag: "a", html_context_tag: "div", contains_string: "", attrs: "href", content: ""))",
      recordForm(alink));
  EXPECT_EQ(
      R"((name: "", html_tag: "", html_context_tag: "", contains_string: "", attrs: "", content: ""))",
      recordForm(Descriptor{}));
  EXPECT_EQ("(desc: @[])", entryForm(Entry{}));

  Descriptor other{"x", "b", "p", "q\"", "", "v\n"};
  std::string list;
  appendList(list, std::vector<Descriptor>{alink, other});
  EXPECT_EQ("@[" + recordForm(alink) + ", " + recordForm(other) + "]", list);
  EXPECT_EQ("(desc: @[" + recordForm(alink) + "])", entryForm(Entry{{alink}}));
  EXPECT_NE(std::string::npos, recordForm(other).find(R"(contains_string: "q\"")"));
  EXPECT_NE(std::string::npos, recordForm(other).find(R"(content: "v\n")"));
}

TEST(MarkupForm, WorkedExamples) {
  auto link = [](std::string href, std::string text) {
    return el("a", {{"href", std::move(href)}}, {tx(std::move(text))});
  };
  // Rows 7, 8 and 12 show the least obvious layout: text directly inside an element suppresses the
  // line breaks there, yet a child element still gets its indent unless it comes right after text.
  // In row 8, b follows "Hi " and gets none, while i follows b and gets two spaces.
  struct {
    int row;
    testing_support::Sketch tree;
    std::string_view markup;
  } cases[] = {
      {1, link("x", "link"), R"(<a href="x">link</a>)"},
      {2, el("a", {{"href", "/p?a=1&b=2"}, {"class", "nav"}}, {tx("Tom & Jerry")}),
       R"(<a class="nav" href="/p?a=1&amp;b=2">Tom &amp; Jerry</a>)"},
      {3, el("div", {link("x", "link")}), "<div>\n  <a href=\"x\">link</a>\n</div>"},
      {4, el("ul", {el("li", {link("1", "one")}), el("li", {link("2", "two")})}),
       "<ul>\n  <li>\n    <a href=\"1\">one</a>\n  </li>\n  <li>\n    <a href=\"2\">two</a>\n  "
       "</li>\n</ul>"},
      {5, el("a", {{"href", "x"}}, {el("img", {{"src", "i.png"}})}),
       "<a href=\"x\">\n  <img src=\"i.png\" />\n</a>"},
      {6, el("br"), "<br />"},
      {7, el("a", {tx("Hello "), el("b", {tx("world")}), tx("!")}), "<a>Hello <b>world</b>!</a>"},
      {8, el("div", {el("p", {tx("Hi "), el("b", {tx("x")}), el("i", {tx("y")})})}),
       "<div>\n  <p>Hi <b>x</b>  <i>y</i></p>\n</div>"},
      {9, el("div", {cm(" c&d ")}), "<div><!--  c&amp;d  -->\n</div>"},
      {10, el("div", {cd("a<b")}), "<div><![CDATA[a<b]]>\n</div>"},
      {11, el("p", {{"title", "it's"}}, {tx("it's")}), R"(<p title="it's">it&apos;s</p>)"},
      {12, el("div", {el("p", {el("b", {tx("x")}), tx("y")})}),
       "<div>\n  <p>  <b>x</b>y</p>\n</div>"},
  };
  for (const auto& c : cases) {
    page::Tree tree = buildTree({c.tree});
    EXPECT_EQ(c.markup, markupForm(*tree.root())) << "row " << c.row;
  }
}

TEST(MarkupForm, LeafNodesAndEscaping) {
  struct {
    testing_support::Sketch node;
    std::string_view markup;
  } cases[] = {
      {tx("a<b"), "a&lt;b"},
      {tx("<>&\"'"), "&lt;&gt;&amp;&quot;&apos;"},
      {cm("x'<"), "<!-- x&apos;&lt; -->"},
      {cd("<&>"), "<![CDATA[<&>]]>"},
      {el("tag"), "<tag />"},
      {el("p", {{"v", "<>&\"'\n"}}), "<p v=\"&lt;&gt;&amp;&quot;'\n\" />"},
  };
  for (const auto& c : cases) {
    page::Tree tree = buildTree({c.node});
    EXPECT_EQ(c.markup, markupForm(*tree.root())) << c.markup;
  }
}

// The escapes one byte at a time, for comparison.
std::string escapedByByte(std::string_view text, bool apostrophe) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    case '"': out += "&quot;"; break;
    // Only texts need the entity here; attribute values are written between double quotes and keep
    // the apostrophe as it is.
    case '\'': out += apostrophe ? "&apos;" : "'"; break;
    default: out += c; break;
    }
  }
  return out;
}

// Escaping looks at words of eight bytes: every byte value, at every place in and around a
// word, in texts and attribute values, with a second escape in the same or the next word.
TEST(MarkupForm, EscapingEveryByteAtEveryPlace) {
  for (int byte = 0; byte < 256; ++byte) {
    // 19 bytes make two full words and a tail of three, so the byte is tried in each place of a
    // word and in the tail.
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(byte);
        // The second escape sits five places on, wrapping at the end: in 13 bytes, place 1 pairs
        // with 6 and place 10 with 2. With more than 5 bytes it cannot overwrite the byte under
        // test.
        if (length > 12) {
          text[(at + 5) % length] = '&';
        }
        page::Tree tree = buildTree({el("p", {{"v", text}}, {tx(text)})});
        std::string expected =
            "<p v=\"" + escapedByByte(text, false) + "\">" + escapedByByte(text, true) + "</p>";
        ASSERT_EQ(expected, markupForm(*tree.root()))
            << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace scrap
