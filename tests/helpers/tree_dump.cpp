/*
 * Prints a document tree as one line and checks the layout of its nodes. dump() starts at a node
 * and lets appendNode() recurse through the children, with appendQuoted() escaping text and
 * attribute values. checkLayout() instead treats the nodes as one array in document order, where a
 * node's subtree size gives the distance to whatever follows its subtree.
 */
#include "helpers/tree_dump.hpp"

#include <string_view>

#include "page/tree/attr_table.hpp"

namespace testing_support {

namespace {

void appendQuoted(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char c : bytes) {
    // char may be signed, and then bytes from 0x80 up would be negative and fail the range test
    // and the shift below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (byte < 0x20 || byte >= 0x7F) {
        out += "\\x";
        // The high half comes first: 0xE9 gives E, then 9, so \xE9.
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

void appendNode(std::string& out, const page::Node& node) {
  switch (node.kind()) {
  case page::NodeKind::Text: appendQuoted(out, node.text()); return;
  case page::NodeKind::Comment:
    out += "comment";
    appendQuoted(out, node.text());
    return;
  case page::NodeKind::Cdata:
    out += "cdata";
    appendQuoted(out, node.text());
    return;
  case page::NodeKind::Element: break;
  }
  out += node.tag();
  // The brackets depend on the table's presence, not its size: an empty table prints as "br[]", no
  // table as "br".
  if (const page::AttrTable* table = node.attrs()) {
    out += '[';
    bool first = true;
    for (const page::Attr& attr : table->list()) {
      out += first ? "" : " ";
      first = false;
      out += attr.name;
      out += '=';
      appendQuoted(out, attr.value);
    }
    out += ']';
  }
  if (node.hasChildren()) {
    out += '{';
    bool first = true;
    for (const page::Node& child : node.children()) {
      out += first ? "" : " ";
      first = false;
      appendNode(out, child);
    }
    out += '}';
  }
}

}  // namespace

std::string dump(const page::Node& node) {
  std::string out;
  appendNode(out, node);
  return out;
}

std::string dump(const page::Tree& tree) {
  return dump(*tree.root());
}

std::string checkLayout(const page::Tree& tree) {
  const page::Node* first = tree.document();
  const page::Node* last = first + tree.nodeCount();
  if (first->kind() != page::NodeKind::Element || first->tag() != "document" ||
      first->attrs() != nullptr) {
    return "the first node is not the bare document wrapper";
  }
  if (first->subtreeSize() != tree.nodeCount()) {
    return "the wrapper does not span every node";
  }
  std::size_t top = 0;
  for ([[maybe_unused]] const page::Node& child : first->children()) {
    ++top;
  }
  // Nodes lie in document order, so an only child directly follows the wrapper. With no or several
  // top-level nodes the wrapper itself is the root.
  const page::Node* expected_root = top == 1 ? first + 1 : first;
  if (tree.root() != expected_root) {
    return "the root is not the wrapper's only child nor the wrapper";
  }
  for (const page::Node* at = first; at != last; ++at) {
    std::size_t index = static_cast<std::size_t>(at - first);
    if (at->subtreeSize() == 0 || at + at->subtreeSize() > last) {
      return "node " + std::to_string(index) + ": subtree runs past the end";
    }
    if (!at->isElement() && (at->subtreeSize() != 1 || at->attrs() != nullptr)) {
      return "node " + std::to_string(index) + ": a leaf with children or attributes";
    }
    const page::Node* end = at + at->subtreeSize();
    const page::Node* child = at + 1;
    // Steps from sibling to sibling by subtree size and must land exactly on `end`. With a size of
    // 4 and children of 1 and 2, `child` goes from at + 1 to at + 2 to at + 4; a last child of 3
    // would reach at + 5, an overrun.
    while (child < end) {
      child += child->subtreeSize();
    }
    if (child != end) {
      return "node " + std::to_string(index) + ": children overrun the subtree";
    }
    if (const page::AttrTable* table = at->attrs(); table != nullptr && table->size() == 0) {
      return "node " + std::to_string(index) + ": an empty attribute table";
    }
  }
  return {};
}

}  // namespace testing_support
