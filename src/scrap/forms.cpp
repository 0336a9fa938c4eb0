#include "scrap/forms.hpp"

#include <array>
#include <utility>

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

void appendEscaped(std::string& out, std::string_view text, bool escape_apostrophe) {
  const unsigned char limit = escape_apostrophe ? 2 : 1;
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* at = run; at != end; ++at) {
    unsigned char kind = kMarkupEscape[static_cast<unsigned char>(*at)];
    if (kind == 0 || kind > limit) [[likely]] {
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
  out.append(run, static_cast<std::size_t>(end - run));
}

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
  out += '<';
  out += node.tag();
  if (const page::AttrTable* table = node.attrs()) {
    for (const page::Attr& attr : table->list()) {
      out += ' ';
      out += attr.name;
      out += "=\"";
      appendEscaped(out, attr.value, false);
      out += '"';
    }
  }
  if (!node.hasChildren()) {
    out += " />";
    return;
  }
  out += '>';
  bool is_inline = false;
  for (const Node& child : node.children()) {
    if (child.kind() == NodeKind::Text) {
      is_inline = true;
      break;
    }
  }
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

}  // namespace

void appendQuoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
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
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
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
