#pragma once
// The lenient HTML reader: page bytes in, document tree out. It never fails on malformed
// markup; only the nesting limit stops it.

#include <string_view>

#include "page/node.hpp"

namespace page {

// Reads `page` into a tree. The tree holds views into `page`, which must outlive it.
Tree readHtml(std::string_view page);

}  // namespace page
