#include "scrap/forms.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/ascii.hpp"
#include "support/trace.hpp"

namespace scrap {

namespace {

using page::Node;
using page::NodeKind;

// Markup escapes: 1 for the bytes text escapes, 2 for the apostrophe (escaped in text only).
constexpr auto kMarkupEscape = [] {
  std::array<unsigned char, 256> table{};
  table['<'] = table['>'] = table['&'] = table['"'] = 1;
  table['\''] = 2;
  return table;
}();

// Appends `text` with the markup escapes of text (the apostrophe included) or of attribute
// values.
void appendEscaped(std::string& out, std::string_view text, bool escape_apostrophe);

// Writes "<", the tag and the attributes of `element`: its start tag but for the end.
void writeStartTag(std::string& out, const Node& element) {
  out += '<';
  out += element.tag();
  if (const page::AttrTable* table = element.attrs()) {
    for (const page::Attr& attr : table->list()) {
      out += ' ';
      out += attr.name;
      out += "=\"";
      appendEscaped(out, attr.value, false);
      out += '"';
    }
  }
}

// True when a child of `element` is a text node.
bool holdsText(const Node& element) {
  for (const Node& child : element.children()) {
    if (child.kind() == NodeKind::Text) {
      return true;
    }
  }
  return false;
}

// Writes one node of the markup form. An element's children are indented two more spaces and
// each put on a line of its own, unless the element holds text: then everything inside it
// stays on its line. `line_break` is off inside such an element; `follows_text` is on for a
// node right after a text node, which is never moved to a new line. The writer's frame is
// entered once per element (main.cpp checks that no tree the reader builds is too deep for it).
void writeNode(std::string& out, const Node& node, std::size_t indent, bool line_break,
               bool follows_text) {
  switch (node.kind()) {
  case NodeKind::Text: appendEscaped(out, node.text(), true); return;
  case NodeKind::Comment:
    out += "<!-- ";
    appendEscaped(out, node.text(), true);
    out += " -->";
    return;
  case NodeKind::Cdata:
    out += "<![CDATA[";
    out += node.text();
    out += "]]>";
    return;
  case NodeKind::Element: break;
  }
  support::Frame frame{"writeMarkup"};
  if (indent > 0 && !follows_text) {
    if (line_break) {
      out += '\n';
    }
    out.append(indent, ' ');
  }
  writeStartTag(out, node);
  if (!node.hasChildren()) {
    out += " />";
    return;
  }
  out += '>';
  const bool is_inline = holdsText(node);
  std::size_t child_indent = is_inline ? indent : indent + 2;
  bool child_break = is_inline ? false : line_break;
  bool previous_text = false;
  for (const Node& child : node.children()) {
    writeNode(out, child, child_indent, child_break, previous_text);
    previous_text = child.kind() == NodeKind::Text;
  }
  if (!is_inline) {
    if (line_break) {
      out += '\n';
    }
    out.append(indent, ' ');
  }
  out += "</";
  out += node.tag();
  out += '>';
}

// Escaping looks at eight bytes at a time: a word holding none of < > & " ' joins the run that
// is copied whole, and only a word holding one is looked at byte by byte. The test treats
// every byte of the word alike, so the machine's byte order does not matter.
constexpr std::uint64_t kOnes = 0x0101010101010101;

// The high bit of some byte is set exactly when `word` has a zero byte.
constexpr std::uint64_t zeroByteFlags(std::uint64_t word) {
  return (word - kOnes) & ~word & (kOnes << 7);
}

constexpr bool mayNeedEscape(std::uint64_t word) {
  // A byte b with (b | 2) == '>' is '<' or '>'; with (b | 1) == '\'' it is '&' or '\''.
  return (zeroByteFlags((word | kOnes * 2) ^ kOnes * '>') |
          zeroByteFlags((word | kOnes) ^ kOnes * '\'') | zeroByteFlags(word ^ kOnes * '"')) != 0;
}

void appendEscaped(std::string& out, std::string_view text, bool escape_apostrophe) {
  const unsigned char limit = escape_apostrophe ? 2 : 1;
  const char* run = text.data();
  const char* at = run;
  const char* end = text.data() + text.size();
  while (at != end) {
    const char* stop = end;
    if (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      if (!mayNeedEscape(word)) [[likely]] {
        at += 8;
        continue;
      }
      stop = at + 8;
    }
    for (; at != stop; ++at) {
      unsigned char kind = kMarkupEscape[static_cast<unsigned char>(*at)];
      if (kind == 0 || kind > limit) {
        continue;
      }
      out.append(run, static_cast<std::size_t>(at - run));
      switch (*at) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&apos;"; break;
      }
      run = at + 1;
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

void appendQuoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    char escape = 0;
    switch (byte) {
    case 0x07: escape = 'a'; break;
    case 0x08: escape = 'b'; break;
    case 0x09: escape = 't'; break;
    case 0x0A: escape = 'n'; break;
    case 0x0B: escape = 'v'; break;
    case 0x0C: escape = 'f'; break;
    case 0x0D: escape = 'r'; break;
    case 0x1B: escape = 'e'; break;
    case '"': escape = '"'; break;
    case '\'': escape = '\''; break;
    case '\\': escape = '\\'; break;
    default:
      if (byte >= 0x20 && byte != 0x7F) {
        continue;
      }
      escape = 'x';
      break;
    }
    out.append(value.data() + run, i - run);
    run = i + 1;
    out += '\\';
    out += escape;
    if (escape == 'x') {
      out += support::kHexDigits[byte >> 4];
      out += support::kHexDigits[byte & 0x0F];
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

void appendRecord(std::string& out, const Descriptor& rule) {
  static constexpr std::pair<std::string_view, std::string Descriptor::*> kFields[] = {
      {"name: ", &Descriptor::name},
      {"html_tag: ", &Descriptor::html_tag},
      {"html_context_tag: ", &Descriptor::html_context_tag},
      {"contains_string: ", &Descriptor::contains_string},
      {"attrs: ", &Descriptor::attrs},
      {"content: ", &Descriptor::content},
  };
  const char* separator = "(";
  for (const auto& [label, field] : kFields) {
    out += separator;
    separator = ", ";
    out += label;
    appendQuoted(out, rule.*field);
  }
  out += ')';
}

void appendList(std::string& out, std::span<const Descriptor> rules) {
  out += "@[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    appendRecord(out, rules[i]);
  }
  out += ']';
}

void appendEntry(std::string& out, const Entry& entry) {
  out += "(desc: ";
  appendList(out, entry.desc);
  out += ')';
}

void appendMarkup(std::string& out, const page::Node& node) {
  writeNode(out, node, 0, true, false);
}

std::string quoted(std::string_view value) {
  std::string out;
  appendQuoted(out, value);
  return out;
}

std::string recordForm(const Descriptor& rule) {
  std::string out;
  appendRecord(out, rule);
  return out;
}

std::string entryForm(const Entry& entry) {
  std::string out;
  appendEntry(out, entry);
  return out;
}

std::string markupForm(const page::Node& node) {
  std::string out;
  appendMarkup(out, node);
  return out;
}

}  // namespace scrap
