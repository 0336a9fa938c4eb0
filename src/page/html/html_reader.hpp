#pragma once
// The lenient HTML reader: page bytes in, document tree out. It never fails on malformed
// markup; only the tree's size limits (see TreeBuilder) and the nesting limit stop it (each
// open element costs two levels of the shadow stack, so a page nested about a thousand
// elements deep ends the run).

#include <string_view>

#include "page/tree/node.hpp"

namespace page {

// Reads `page` into a tree whose root is the "document" wrapper, or its only child when it
// has exactly one. The tree holds views into `page`, which must outlive it.
Tree readHtml(std::string_view page);

}  // namespace page
