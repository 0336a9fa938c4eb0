#include "page/html/html_reader.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/address_space.hpp"
#include "helpers/failure_text.hpp"
#include "helpers/text.hpp"
#include "helpers/tree_dump.hpp"
#include "support/trace.hpp"

namespace page {
namespace {

using testing_support::repeat;
using namespace std::string_view_literals;
using testing_support::checkLayout;
using testing_support::dump;

struct Case {
  std::string_view page;
  std::string_view tree;
};

std::string read(std::string_view page) {
  Tree tree = readHtml(page);
  std::string fault = checkLayout(tree);
  EXPECT_EQ("", fault) << page;
  return dump(tree);
}

void expectTrees(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.tree, read(c.page)) << "page: " << c.page;
  }
}

TEST(HtmlReader, DocumentWrapperAndRoot) {
  expectTrees({
      {"<html><body>x</body></html>", R"(html{body{"x"}})"},
      {"<!DOCTYPE html>\n<html></html>\n", R"(document{"\n" html "\n"})"},
      {"", "document"},
      {"hello", R"("hello")"},
      {"<!-- only -->", R"(comment" only ")"},
      {"<![CDATA[x]]>", R"(cdata"x")"},
      {"a<b>", R"(document{"a" b})"},
      // Top-level end tags leave nothing.
      {"</p>x</div>", R"("x")"},
      {"</p>", "document"},
      // No element is ever implied.
      {"<td>x", R"(td{"x"})"},
  });
}

TEST(HtmlReader, ByteOrderMarkAndNul) {
  expectTrees({
      {"\xEF\xBB\xBFhi", R"("hi")"},
      {"\xEF\xBB\xBF", "document"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", R"("\xEF\xBB\xBFx")"},
      {"a\xEF\xBB\xBF", R"("a\xEF\xBB\xBF")"},
      {"<p>a\0b</p>c"sv, R"(p{"a"})"},
      {"\0<p>"sv, "document"},
      {"<div><p>x\0</p></div>"sv, R"(div{p{"x"}})"},
      {"<a title=\"x\0y\">z"sv, R"(a[title="x"])"},
  });
}

TEST(HtmlReader, ItemKinds) {
  expectTrees({
      {"<a>x</a>", R"(a{"x"})"},
      {"<![CDATA[a<b&amp;]]>", R"(cdata"a<b&amp;")"},
      {"<?xml version='1.0'?>x", R"("x")"},
      {"<!DOCTYPE html>", "document"},
      {"x<!-->y-->", R"(document{"x" comment">y"})"},
      {"<!--a--b-- >-->", R"(comment"a--b-- >")"},
      {"<!---->", R"(comment"")"},
      // "<" starts a tag only before a name start character, "/", "!" or "?".
      {"a < b", R"(document{"a " "<" " " "b"})"},
      {"<", R"("<")"},
      {"<3>", R"(document{"<" "3>"})"},
      {"<<a>", R"(document{"<" a})"},
      {"<-a>", R"(document{"<" "-a>"})"},
      // A form feed is character data, not white space.
      {"\f", R"("\x0C")"},
      {" \fx", R"(document{" " "\x0Cx"})"},
  });
}

TEST(HtmlReader, DeclarationsCountAngleBrackets) {
  expectTrees({
      {"<!DOCTYPE x [<!ENTITY a '<b>'>]>z", R"("z")"},
      {"<!x <y> z>w", R"("w")"},
      {"<!x>>w", R"(">w")"},
      {"a<!x <b>>", R"("a")"},
      {"<!x <<>>y>z", R"("z")"},
      {"<!-x>y", R"("y")"},
      {"<![CDATA x>y", R"("y")"},
  });
}

TEST(HtmlReader, UnclosedSectionsTakeTheRestOfThePage) {
  expectTrees({
      {"<p><!--x<b>", R"(p{comment"x<b>"})"},
      {"<!--->", R"(comment"->")"},
      {"<![CDATA[x]]", R"(cdata"x]]")"},
      {"a<?x <b>", R"("a")"},
      {"a<?>b", R"("a")"},
      {"a<!x <b>", R"("a")"},
  });
}

TEST(HtmlReader, LineEndsBecomeLineFeeds) {
  expectTrees({
      {"a\r\nb\rc\nd\r", R"("a\nb\nc\nd\n")"},
      {"<p>\r\n  x", R"(p{"\n  " "x"})"},
      {"<p>\r\r\n\n\r x", R"(p{"\n\n\n\n " "x"})"},
      {"<p>a\r&amp;\r", R"(p{"a\n" "&" "\n"})"},
      {"<!--\r\n-->", R"(comment"\n")"},
      {"<![CDATA[\r\r\n]]>", R"(cdata"\n\n")"},
      // Attribute values are not line-end normalised: a CR stays in an unquoted value, and
      // in a quoted one it is white space like any other.
      {"<a title=x\ry>", R"(a[title="x\ry"])"},
      {"<a title=\"x\r\ny\">", R"(a[title="x y"])"},
  });
}

TEST(HtmlReader, TextIsSplitAtEveryItem) {
  expectTrees({
      {"<p>a &amp; b</p>", R"(p{"a " "&" " " "b"})"},
      {"<p>\n  Hi</p>", R"(p{"\n  " "Hi"})"},
      {"<p>Hi  there\n</p>", R"(p{"Hi  there\n"})"},
      {"<p>a<b>b</b> c</p>", R"(p{"a" b{"b"} " " "c"})"},
      {"0123456789abcdefghij&amp;0123456789abcdefghij<b>0123456789abcdef\r\n0123456789",
       R"(document{"0123456789abcdefghij" "&" "0123456789abcdefghij" b{"0123456789abcdef\n0123456789"}})"},
  });
}

TEST(HtmlReader, NamesAndTags) {
  expectTrees({
      {"<DIV>x</div>", R"(div{"x"})"},
      {"<Div>x</DIV>", R"(div{"x"})"},
      {"<my-tag.x:y_z1>", "my-tag.x:y_z1"},
      {"<_a>", "_a"},
      {"<:A>", ":a"},
      {"<\xC3\x89T\xC3\xA9>", "\xC3\x89t\xC3\xA9"},
      {"<div/>", "div"},
      {"<p/>x", R"(document{p "x"})"},
      {"<DIV/><Div/>", "document{div div}"},
  });
}

TEST(HtmlReader, Attributes) {
  expectTrees({
      {"<a HREF='x'>", R"(a[HREF="x"])"},
      {"<a href='1' href='2'>", R"(a[href="2"])"},
      // Listed in table order: class 30, id 33, href 46.
      {"<a href=\"x\" class=\"y\" id=\"z\">", R"(a[class="y" id="z" href="x"])"},
      {"<a id=z class=y href=x>", R"(a[class="y" id="z" href="x"])"},
      // "value" and "href" share a home slot; the first stored keeps it, also when repeated.
      {"<a value=1 href=2>", R"(a[value="1" href="2"])"},
      {"<a href=2 value=1>", R"(a[href="2" value="1"])"},
      {"<a value=1 href=2 value=3>", R"(a[value="3" href="2"])"},
      {"<a href=\"x\"class=\"y\">", R"(a[class="y" href="x"])"},
      {"<a href = \"x\">", R"(a[href="x"])"},
      {"<a href\r\n=\n'x'\t>", R"(a[href="x"])"},
      {"<img src=a.png alt=\"\">", R"(img[src="a.png" alt=""])"},
      {"<input disabled>", R"(input[disabled=""])"},
      {"<input name id=q>", R"(input[id="q" name=""])"},
      {"<option selected>x", R"(option[selected=""]{"x"})"},
      {"<a title=\"it's <b>\">", R"(a[title="it's <b>"])"},
      {"<a title='say \"hi\"'>", R"(a[title="say \"hi\""])"},
      // An unquoted value keeps "/" and runs up to its stop bytes.
      {"<a href=x/>y", R"(a[href="x/"]{"y"})"},
      {"<a href=/p?a=1&b=2>", R"(a[="" href="/p?a"]{"=1" "&b" "=2>"})"},
      {"<a title=a\"b\">", R"(a[="" title="a"]{"\"b\">"})"},
      {"<a title=x=y>", R"(a[="" title="x"]{"=y>"})"},
      {"<a title=a\fb>", R"(a[="" title="a"]{"\x0Cb>"})"},
      {"<a title=a<b>", R"(a[="" title="a"]{b})"},
      {"<a title=a'b>", R"(a[="" title="a"]{"'b>"})"},
      {"<a title=a`b>", R"(a[="" title="a"]{"`b>"})"},
  });
}

TEST(HtmlReader, QuotedValuesNormaliseWhiteSpace) {
  expectTrees({
      {"<a title=\"  a \n b  \">", R"(a[title=" a b"])"},
      {"<a title='\ta'>", R"(a[title=" a"])"},
      {"<a title=\"a\t\tb\">", R"(a[title="a b"])"},
      {"<a title=\"a b\">", R"(a[title="a b"])"},
      {"<a title=\"   \">", R"(a[title=""])"},
      {"<a title=\"\">", R"(a[title=""])"},
      {"<a title=\" /x \">", R"(a[title=" /x"])"},
      // Characters that references produce are never normalised.
      {"<a title=\"a&#32;&#32;b\">", R"(a[title="a  b"])"},
      {"<a title=\" &#10;\t\">", R"(a[title=" \n"])"},
      {"<a title=\"  &amp;  \">", R"(a[title=" &"])"},
      // One run, one space: the space before a reference is written once, not again before
      // what follows the reference.
      {"<a title=\"a &lt;b&gt;c\">", R"(a[title="a <b>c"])"},
      // Long values are scanned 16 bytes at a time; the same rules hold at any position.
      {"<a title=\"0123456789abcdefghij klmnopqrstuvwxyz \">",
       R"(a[title="0123456789abcdefghij klmnopqrstuvwxyz"])"},
      {"<a title=\"0123456789abcdefghij  klmnopqrstuvwxyz\">",
       R"(a[title="0123456789abcdefghij klmnopqrstuvwxyz"])"},
      {"<a title=\"0123456789abcdefghijklmnopqrstuvwxyz\t\">",
       R"(a[title="0123456789abcdefghijklmnopqrstuvwxyz"])"},
      {"<a title=\"0123456789abcdefghijklmnop&amp;qrstuvwxyz\">",
       R"(a[title="0123456789abcdefghijklmnop&qrstuvwxyz"])"},
      {"<a title=\"0123456789abcdef \n0123456789abcdef\">",
       R"(a[title="0123456789abcdef 0123456789abcdef"])"},
      // Unquoted values keep their bytes as they are.
      {"<a title=a\rb\rc>", R"(a[title="a\rb\rc"])"},
  });
}

TEST(HtmlReader, MalformedStartTags) {
  expectTrees({
      // A byte that fits nothing right after the tag name: no table, the rest is text.
      {"<div #top>x", R"(div{"#top>x"})"},
      {"<br #x>y", R"(document{br "#x>y"})"},
      // The same after an attribute: an attribute with the empty name is added.
      {"<div id=1 #top>x", R"(div[="" id="1"]{"#top>x"})"},
      {"<div id=1 =2>", R"(div[="" id="1"]{"=2>"})"},
      // A bare name glued to something other than white space or ">".
      {"<input disabled/>x", R"(input[disabled=""]{"/>x"})"},
      {"<br clear/>x", R"(document{br[clear=""] "/>x"})"},
      {"<input disabled />x", R"(document{input[disabled=""] "x"})"},
      // "=" and no value: the ">" is content.
      {"<a href=>x", R"(a[href=""]{">x"})"},
      {"<a href=`x`>", R"(a[href=""]{"`x`>"})"},
      {"<a href=", R"(a[href=""])"},
      // A quoted value that never closes takes the rest of the page.
      {"<a title=\"x>y</a>", R"(a[title="x>y</a>"])"},
      {"<a title='x  ", R"(a[title="x"])"},
      // A "/" not followed by ">" ends the tag right after it.
      {"<div / >x", R"(div{" " ">x"})"},
      {"<div id='1'/ x>", R"(div[id="1"]{" " "x>"})"},
      {"<br/ >", R"(document{br " " ">"})"},
      // The page ending inside a start tag.
      {"<div", "div"},
      {"<div id", R"(div[id=""])"},
      {"<div id='x' ", R"(div[id="x"])"},
  });
}

TEST(HtmlReader, EndTags) {
  expectTrees({
      {"<div>a</div foo>b", R"(document{div{"a"} "foo>b"})"},
      {"<div>x</div  >y", R"(document{div{"x"} "y"})"},
      {"<div>a</DIV>b", R"(document{div{"a"} "b"})"},
      {"<div>a</divx>b</div>", R"(document{div{"a"} "b"})"},
      // An end tag without a name matches nothing.
      {"<div>a</ >b</div>", R"(document{div{"a"} "b"})"},
      {"<div>a</3>b", R"(document{div{"a"} "3>b"})"},
      {"<div>x</", R"(div{"x"})"},
      {"<div>x</div", R"(div{"x"})"},
  });
}

TEST(HtmlReader, VoidTags) {
  for (std::string_view tag : {"area", "base", "basefont", "br", "col", "frame", "hr", "img",
                               "isindex", "link", "meta", "param", "source", "wbr"}) {
    std::string tag_text(tag);
    EXPECT_EQ("document{" + tag_text + " \"x\"}", read("<" + tag_text + ">x")) << tag;
  }
  for (std::string_view tag : {"input", "embed", "track", "keygen"}) {
    std::string tag_text(tag);
    EXPECT_EQ(tag_text + "{\"x\"}", read("<" + tag_text + ">x")) << tag;
  }
  expectTrees({
      {"<img src=a.png></img>", R"(img[src="a.png"])"},
      {"<div><BR></br>x</div>", R"(div{br "x"})"},
      {"<div><br></brx>y</div>", R"(document{div{br} "y"})"},
      // Only an end tag that comes right away belongs to the void element.
      {"<div><br> </br></div>", R"(div{br " "})"},
  });
}

TEST(HtmlReader, ImpliedEnds) {
  expectTrees({
      {"<p>one<p>two", R"(document{p{"one"} p{"two"}})"},
      {"<ul><li>a<li>b</ul>", R"(ul{li{"a"} li{"b"}})"},
      {"<ul><li>a<li>b</ul>c", R"(ul{li{"a"} li{"b"} "c"})"},
      {"<table><tr><td>1<td>2<tr><td>3</table>", R"(table{tr{td{"1"} td{"2"}} tr{td{"3"}}})"},
      {"<form><input name=q>Find</form>", R"(form{input[name="q"]{"Find"}})"},
      {"<p>a<div>b</div>c</p>", R"(p{"a" div{"b"} "c"})"},
      {"<p>a<table>b", R"(p{"a" table{"b"}})"},
      {"<dl><dt>a<dd>b<dt>c</dl>", R"(dl{dt{"a"} dd{"b"} dt{"c"}})"},
      {"<LI>a<Li>b", R"(document{li{"a"} li{"b"}})"},
      // One start tag ends several elements in turn.
      {"<li><p>a<li>b", R"(document{li{p{"a"}} li{"b"}})"},
      {"<ul><li><p>a<li>b", R"(ul{li{p{"a"}} li{"b"}})"},
      {"<p>x<input>y<p>z", R"(document{p{"x"} input{"y"} p{"z"}})"},
      {"<option>a<option>b", R"(document{option{"a"} option{"b"}})"},
      {"<select><optgroup label=x><option>a<option>b</select>",
       R"(select{optgroup[label="x"] option{"a"} option{"b"}})"},
      {"<optgroup>a<optgroup>b", R"(document{optgroup{"a"} optgroup{"b"}})"},
      {"<tr><td>a<th>b<thead><tfoot>", R"(tr{td{"a"} th{"b"} thead{tfoot}})"},
      {"<tr>a<tr>b", R"(document{tr{"a"} tr{"b"}})"},
      // Only the table's pairs end elements.
      {"<td><p>x<tr>", R"(td{p{"x" tr}})"},
      {"<dd>a<p>b", R"(dd{"a" p{"b"}})"},
      {"<div>a<div>b", R"(div{"a" div{"b"}})"},
      {"<tr><td>a<tbody>b", R"(tr{td{"a" tbody{"b"}}})"},
  });
}

TEST(HtmlReader, UnmatchedEndTagsAreSkipped) {
  expectTrees({
      {"<div><span>x</div>y</div>", R"(div{span{"x"} "y"})"},
      // Skipping goes past other end tags and white space, up to the element's own end tag.
      {"<div><p>a</b> </p>x</div>", R"(div{p{"a"} "x"})"},
      {"<div><p>a</b></i>  </div>x", R"(div{p{"a"} "x"})"},
      {"<div><p>a</b>\n<br></div>", R"(div{p{"a"} br})"},
      {"<div><p>a</b>\n<!--c--></div>", R"(div{p{"a"} comment"c"})"},
      {"<div><p>a</b>\n&amp;</div>", R"(div{p{"a"} "&"})"},
      {"<div><p>a</b> \n", R"(div{p{"a"}})"},
  });
}

TEST(HtmlReader, NoRawTextElements) {
  expectTrees({
      {"<script>if (a<b && i < n) x()</script>",
       R"*(script{"if (a" b{"&" "&" " " "i " "<" " " "n) x()"}})*"},
      {"<style><!--p{}--></style>", R"(style{comment"p{}"})"},
      {"<title>a &amp; b</title>", R"(title{"a " "&" " " "b"})"},
  });
}

TEST(HtmlReader, ReferencesInText) {
  expectTrees({
      {"&lt;&gt;&amp;&apos;&quot;", R"(document{"<" ">" "&" "'" "\""})"},
      {"&nbsp;", R"("\xC2\xA0")"},
      {"&NonBreakingSpace;", R"("\xC2\xA0")"},
      {"&AElig;&aelig;", R"(document{"\xC3\x86" "\xC3\xA6"})"},
      {"&LT;", R"("<")"},
      {"&race;", R"("\xE2\xA7\x9A")"},
      {"&nosuchname;", "document"},
      {"a&nosuchname;b", R"(document{"a" "b"})"},
      {"&a.b-c:d;", "document"},
      // Without ";" a name stays as written.
      {"&nosuchname", R"("&nosuchname")"},
      {"&copy 2024", R"(document{"&copy" " " "2024"})"},
      {"&lt", R"("&lt")"},
      {"&amp", R"("&amp")"},
      // "&" without a name or "#".
      {"& b", R"(document{"&" " " "b"})"},
      {"&;x", R"(document{"&" "x"})"},
      {"&&", R"(document{"&" "&"})"},
      {"&", R"("&")"},
      {"&#38;amp;", R"(document{"&" "amp;"})"},
  });
}

TEST(HtmlReader, NumericReferences) {
  expectTrees({
      {"&#65;", R"("A")"},
      {"&#65x", R"(document{"A" "x"})"},
      {"&#x41;", R"("A")"},
      {"&#x0041", R"("A")"},
      {"&#xe9;&#xE9;", R"(document{"\xC3\xA9" "\xC3\xA9"})"},
      {"&#x20AC;", R"("\xE2\x82\xAC")"},
      {"&#128512;", R"("\xF0\x9F\x98\x80")"},
      // Only a lower-case "x" makes the digits hexadecimal; no digits give a NUL byte.
      {"&#X41;", R"(document{"\x00" "X41;"})"},
      {"&#x4g", R"(document{"\x04" "g"})"},
      {"&#xg", R"(document{"\x00" "g"})"},
      {"&#;x", R"(document{"\x00" "x"})"},
      {"&#", R"("\x00")"},
      {"&#0;", R"("\x00")"},
      // Surrogates and values beyond U+10FFFF use the same scheme's longer forms.
      {"&#xD800;", R"("\xED\xA0\x80")"},
      {"&#x10FFFF;", R"("\xF4\x8F\xBF\xBF")"},
      {"&#x110000;", R"("\xF4\x90\x80\x80")"},
      {"&#x200000;", R"("\xF8\x88\x80\x80\x80")"},
      {"&#x3FFFFFF;", R"("\xFB\xBF\xBF\xBF\xBF")"},
      {"&#x4000000;", R"("\xFC\x84\x80\x80\x80\x80")"},
      {"&#2147483647;", R"("\xFD\xBF\xBF\xBF\xBF\xBF")"},
      // Larger values, however many digits, give U+FFFD.
      {"&#2147483648;", R"("\xEF\xBF\xBD")"},
      {"&#x80000000;", R"("\xEF\xBF\xBD")"},
      {"&#99999999999999999999999999999;x", R"(document{"\xEF\xBF\xBD" "x"})"},
      {"&#xFFFFFFFFFFFFFFFFFFFFFFFF;", R"("\xEF\xBF\xBD")"},
      {"&#000000000000000000000000065;", R"("A")"},
  });
}

TEST(HtmlReader, ReferencesInAttributeValues) {
  expectTrees({
      // A name other than the five gives the bare name, without "&" and ";", known or not.
      {"<a title=\"&copy; 2024\">", R"(a[title="copy 2024"])"},
      {"<a title=\"&nbsp;\">", R"(a[title="nbsp"])"},
      {"<a title=&nosuch;>", R"(a[title="nosuch"])"},
      {"<a title=\"&lt;&gt;&amp;&apos;&quot;\">", R"(a[title="<>&'\""])"},
      {"<a title='&quot;'>", R"(a[title="\""])"},
      {"<a title=\"&#34;x\">", R"(a[title="\"x"])"},
      {"<a href=\"?a=1&b=2\">", R"(a[href="?a=1&b=2"])"},
      {"<a title=&#65;&#x42;c>", R"(a[title="ABc"])"},
      {"<a title=\"x &amp; y\">", R"(a[title="x & y"])"},
      {"<a title=\"&;\">", R"(a[title="&"])"},
      {"<a title=a&b>", R"(a[title="a&b"])"},
      {"<a title=&>", R"(a[title="&"])"},
      {"<a title=\"&#2147483648;\">", R"(a[title="\xEF\xBF\xBD"])"},
  });
}

// The nesting limit stops the process while reading; it depends on how deep the page is,
// not on what the page holds.
std::string nested(std::size_t depth) {
  return repeat("<div>", depth) + "x";
}

TEST(HtmlReader, DeepPagesReadNormally) {
  for (std::size_t depth : {400, 800}) {
    const std::string page = nested(depth);
    Tree tree = readHtml(page);
    ASSERT_EQ("", checkLayout(tree));
    ASSERT_EQ(depth + 2, tree.nodeCount());
    const Node* at = tree.root();
    for (std::size_t level = 0; level < depth; ++level) {
      ASSERT_EQ("div", at->tag());
      at = &*at->children().begin();
    }
    EXPECT_EQ("x", at->text());
  }
}

// The bound the reader states for every tree it builds, which the markup writer relies on.
TEST(HtmlReaderDeathTest, PagesNestedAThousandDeepStop) {
  std::string page = nested(support::kMaxDepth / kLevelsPerOpenElement);
  EXPECT_EXIT(readHtml(page), testing::ExitedWithCode(1),
              "Error: call depth limit reached in a debug build \\(2000 function calls\\)");
}

// Pages built to trip up a scanner: each must come out in one linear pass (a quadratic one
// would not finish in any reasonable time at these sizes).
TEST(HtmlReader, HostilePagesReadInOnePass) {
  constexpr std::size_t kSize = 1 << 18;
  struct {
    std::string page;
    std::size_t nodes;
  } cases[] = {
      {repeat("<", kSize), kSize + 1},
      {repeat("&", kSize), kSize + 1},
      {repeat("&#", kSize / 2), kSize / 2 + 1},
      {repeat("</", kSize / 2), 1},
      {"<!--" + repeat("-", kSize), 2},
      {"<!--" + repeat("<!--", kSize / 4), 2},
      {"<![CDATA[" + repeat("]", kSize), 2},
      {"<?" + repeat("?", kSize), 1},
      {repeat("<!", kSize / 2), 1},
      {"<a title=\"" + repeat("x ", kSize / 2), 2},
      {"<a title='" + repeat("&amp;  ", kSize / 8), 2},
      {"<p>" + repeat("\r", kSize), 3},
      {repeat("<p>a", kSize / 4), kSize / 4 * 2 + 1},
      {repeat("<br>", kSize / 4), kSize / 4 + 1},
  };
  for (const auto& c : cases) {
    Tree tree = readHtml(c.page);
    EXPECT_EQ("", checkLayout(tree)) << c.page.substr(0, 16);
    EXPECT_EQ(c.nodes, tree.nodeCount()) << c.page.substr(0, 16);
  }
}

TEST(HtmlReader, HundredThousandAttributesOnOneElement) {
  std::string page = "<a";
  for (int i = 0; i < 100000; ++i) {
    page += " n" + std::to_string(i) + "=v";
  }
  page += " n5=last>";
  Tree tree = readHtml(page);
  ASSERT_EQ("a", tree.root()->tag());
  const AttrTable* table = tree.root()->attrs();
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(100000U, table->size());
  EXPECT_EQ("last", table->get("n5"));
  EXPECT_EQ("v", table->get("n99999"));
}

// One element with thousands of names, then small elements: each of those lists its
// attributes exactly as it does on a page of its own (the big one holds their names too).
TEST(HtmlReader, ElementsAfterAnAttributeHeavyOneListAsOnTheirOwn) {
  std::string huge = "<img";
  for (int i = 0; i < 5000; ++i) {
    huge += " n" + std::to_string(i);
  }
  huge += ">";
  const std::string small =
      "<br j><a href=x class=y id=z></a>"
      "<e n1=1 n2=2 n3=3 n4=4 n5=5 n6=6 n7=7 n8=8 n9=9 n1=R n9=R></e>"
      "<e n9=9 n8=8 n7=7 n6=6 n5=5 n4=4 n3=3 n2=2 n1=1></e><br j>";
  const std::string listed =
      R"(br[j=""] a[class="y" id="z" href="x"] )"
      R"(e[n9="R" n2="2" n1="R" n7="7" n8="8" n3="3" n5="5" n6="6" n4="4"] )"
      R"(e[n9="9" n2="2" n1="1" n7="7" n8="8" n3="3" n5="5" n6="6" n4="4"] br[j=""])";
  EXPECT_EQ("document{" + listed + "}", read(small));
  EXPECT_EQ("document{" + read(huge) + " " + listed + "}", read(huge + small));
}

// A page of `copies` times `chunk`, laid out in memory by mapping one file holding `chunk`
// again and again: pages past 4 GiB without 4 GiB of memory.
class RepeatedPage {
 public:
  RepeatedPage(std::string_view chunk, std::size_t copies) : size_(chunk.size() * copies) {
    int fd = memfd_create("page", 0);
    EXPECT_LE(0, fd);
    EXPECT_EQ(static_cast<ssize_t>(chunk.size()), write(fd, chunk.data(), chunk.size()));
    void* base =
        mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    EXPECT_NE(MAP_FAILED, base);
    base_ = static_cast<char*>(base);
    for (std::size_t i = 0; i < copies; ++i) {
      void* at =
          mmap(base_ + i * chunk.size(), chunk.size(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
      EXPECT_EQ(base_ + i * chunk.size(), at);
    }
    close(fd);
  }
  ~RepeatedPage() { munmap(base_, size_); }
  std::string_view bytes() const { return {base_, size_}; }

 private:
  std::size_t size_;
  char* base_;
};

// The node limits are 32 bits of text length: a page past 4 GiB reads, and a text past it
// is refused with a failure that names the limit (not as memory running out).
TEST(HtmlReader, PagesPastFourGibibytes) {
  if (!testing_support::kWideAddressSpace) {
    GTEST_SKIP() << testing_support::kNeedsWideAddressSpace;
  }
  constexpr std::size_t kChunk = 2 << 20;
  constexpr auto kCopies = static_cast<std::size_t>((std::uint64_t{1} << 32) / kChunk + 1);
  {
    const RepeatedPage page("<p>" + repeat("x", kChunk - 8) + "</p>\n", kCopies);
    Tree tree = readHtml(page.bytes());
    ASSERT_EQ(kCopies * 3 + 1, tree.nodeCount());
    const Node* last = nullptr;
    for (const Node& child : tree.root()->children()) {
      last = child.isElement() ? &child : last;
    }
    ASSERT_NE(nullptr, last);
    const std::string_view text = last->children().begin()->text();
    EXPECT_EQ(page.bytes().data() + (kCopies - 1) * kChunk + 3, text.data());
    EXPECT_EQ(kChunk - 8, text.size());
  }
  {
    const RepeatedPage page(repeat("a", kChunk), kCopies);
    EXPECT_EQ("InvalidValue: page too large: a text of " + std::to_string(kChunk * kCopies) +
                  " bytes, over the limit of 4294967295",
              testing_support::failureOf([&] { readHtml(page.bytes()); }));
  }
}

// A small deterministic generator over the bytes that matter to the reader: whatever it
// produces must give a well-formed tree (and, under the sanitizers, no stray memory access).
TEST(HtmlReader, ArbitraryBytesGiveAWellFormedTree) {
  static constexpr std::string_view kPieces[] = {
      "<",  "</",  ">",  "/>", "/",       "a",   "P",    "li", "td", "tr", "br",  "input", "=",
      "\"", "'",   " ",  "\r", "\n",      "\t",  "&",    "#",  "x",  "9",  ";",   "amp",   "<!",
      "--", "-->", "<?", "?>", "[CDATA[", "]]>", "\xC3", "\0", "\f", "`",  "&#x", "nbsp;"};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    std::size_t pieces = next() % 60;
    for (std::size_t i = 0; i < pieces; ++i) {
      page += kPieces[next() % std::size(kPieces)];
    }
    Tree tree = readHtml(page);
    ASSERT_EQ("", checkLayout(tree)) << page;
  }
}

bool inside(std::string_view part, std::string_view whole) {
  auto at = reinterpret_cast<std::uintptr_t>(part.data());
  auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  return at >= begin && at + part.size() <= begin + whole.size();
}

// Unchanged texts stay views into the page, which is what keeps the tree small.
TEST(HtmlReader, UnchangedBytesAreViewsIntoThePage) {
  const std::string page =
      "<div class=\"a b\" id=x><P title=' t'>Hi <b>there</b></P>\n<!-- c -->&amp;</div>";
  Tree tree = readHtml(page);
  const Node& div = *tree.root();
  for (const Attr& attr : div.attrs()->list()) {
    EXPECT_TRUE(inside(attr.name, page) && inside(attr.value, page)) << attr.name;
  }
  EXPECT_TRUE(inside(div.tag(), page));
  const Node& p = *div.children().begin();
  EXPECT_EQ("p", p.tag());
  EXPECT_FALSE(inside(p.tag(), page));
  EXPECT_TRUE(inside(p.attrs()->list()[0].value, page));
  for (const Node& child : p.children()) {
    if (!child.isElement()) {
      EXPECT_TRUE(inside(child.text(), page)) << child.text();
    }
  }
}

// Whole real pages: a well-formed tree each, and over all of them no more tree memory than
// page bytes (a single page dense with tiny elements may take more). Every third page of
// the corpus keeps the test quick under the sanitizers.
TEST(HtmlReader, CorpusPagesTakeLessTreeMemoryThanPageBytes) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(SCRAP_CORPUS_DIR)) {
    GTEST_SKIP() << "no corpus folder " << SCRAP_CORPUS_DIR
                 << " (the SCRAP_CORPUS_DIR setting of the build)";
  }
  for (const auto& file : std::filesystem::directory_iterator(SCRAP_CORPUS_DIR)) {
    files.push_back(file.path());
  }
  std::sort(files.begin(), files.end());
  std::size_t page_bytes = 0;
  std::size_t tree_bytes = 0;
  for (std::size_t i = 0; i < files.size(); i += 3) {
    const std::filesystem::path& file = files[i];
    std::ifstream in(file, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Tree tree = readHtml(page);
    ASSERT_EQ("", checkLayout(tree)) << file;
    page_bytes += page.size();
    tree_bytes += tree.memoryUsed();
  }
  if (page_bytes == 0) {
    GTEST_SKIP() << "no corpus pages in " << SCRAP_CORPUS_DIR
                 << " (the SCRAP_CORPUS_DIR setting of the build)";
  }
  EXPECT_LE(tree_bytes, page_bytes);
}

}  // namespace
}  // namespace page
