#pragma once
// The extraction pass and the tree queries it relies on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/tree/node.hpp"
#include "scrap/records.hpp"
#include "support/console.hpp"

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

// What one pass built, for tests and benchmarks. A form rebuilt is counted again.
struct PassCounts {
  std::size_t forms_built = 0;
  std::size_t markup_bytes_built = 0;
  std::size_t forms_reused = 0;  // trace lines printed from a form built earlier in the pass
};

struct PassOptions {
  // Bytes of markup forms the pass may keep for reuse; unset: about the size of the page,
  // at least 1 MiB and at most 16 MiB.
  std::optional<std::size_t> form_budget;
  PassCounts* counts = nullptr;  // not owned; filled in when given
  // Where the trace lines go; not owned. Standard output when not given.
  support::Output* output = nullptr;
};

// The same pass with its limits and measurements given; prints and stores the same.
Entry getEntryFromHtml(Entry& entry, const page::Node& root, const PassOptions& options);

}  // namespace scrap
