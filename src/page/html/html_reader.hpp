#pragma once
// The lenient HTML reader: page bytes in, document tree out. It never fails on malformed
// markup; only the tree's size limits (see TreeBuilder) and the nesting limit stop it.

#include <string_view>

#include "page/tree/node.hpp"

namespace page {

// Levels of the shadow stack the reader spends per open element (readElement, readChildren):
// the nesting limit ends the run before any tree it builds is nested support::kMaxDepth /
// kLevelsPerOpenElement elements deep (a page nested about a thousand deep).
inline constexpr int kLevelsPerOpenElement = 2;

// Reads `page` into a tree whose root is the "document" wrapper, or its only child when it
// has exactly one. The tree holds views into `page`, which must outlive it.
Tree readHtml(std::string_view page);

}  // namespace page
