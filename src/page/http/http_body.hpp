#pragma once
// The body of a response: its bytes as received, the chunk framing removed.

#include "page/http/byte_block.hpp"

namespace page {

using HttpBody = ByteBlock;

}  // namespace page
