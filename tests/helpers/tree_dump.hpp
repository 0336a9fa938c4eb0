#pragma once
// A compact one-line form of a document tree, for table-driven tests of the reader.
//
//   element   tag, then [name="value" ...] when it has a table (table order), then {children}
//             when it has any:   div[class="x"]{"hi" br}
//   text      "bytes"            comment   comment"bytes"            CDATA   cdata"bytes"
//
// Inside quotes, \ and " are escaped with a backslash, LF, CR and TAB print as \n, \r, \t, and
// every other byte below 0x20 or from 0x7F up as \xHH (upper-case hex).

#include <string>

#include "page/tree/node.hpp"

namespace testing_support {

std::string dump(const page::Node& node);
// The form of the tree's root.
std::string dump(const page::Tree& tree);

// Checks the layout every finished tree must have (subtree runs nested exactly inside their
// parents, attribute tables only on elements); returns a description of the first fault, or
// an empty string.
std::string checkLayout(const page::Tree& tree);

}  // namespace testing_support
