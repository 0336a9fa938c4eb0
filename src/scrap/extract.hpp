#pragma once
// The extraction pass and the tree queries it relies on.

#include <string>
#include <string_view>
#include <vector>

#include "page/tree/node.hpp"
#include "scrap/records.hpp"

namespace scrap {

// Elements below `start` whose tag equals `tag` byte for byte, in document order (depth
// first). The start node itself is never listed; a non-element start gives an empty list.
// The pointers refer into the tree, which must outlive them.
std::vector<const page::Node*> searchByTag(const page::Node& start, std::string_view tag);

// Appends the texts of all text nodes below `node` (or its own, for a text node) in order.
void appendInnerText(std::string& out, const page::Node& node);
std::string innerText(const page::Node& node);

// True when `part` occurs as one contiguous run of bytes in `text` (always for an empty part).
bool containsText(std::string_view text, std::string_view part) noexcept;

// Runs every rule of `entry` over the tree below `root`, printing a trace line per rule and
// per inspected candidate, and storing each rule's value in its `content`. Returns a copy of
// the updated entry.
Entry getEntryFromHtml(Entry& entry, const page::Node& root);

}  // namespace scrap
