#pragma once
// How the tests print a byte block in a failed comparison: its bytes, as a string would be.

#include <ostream>

#include "page/http/byte_block.hpp"

namespace page {

// Found by the test framework through the block's namespace.
inline void PrintTo(const ByteBlock& block, std::ostream* out) {
  *out << block.view();
}

}  // namespace page
