#pragma once
// What a complete run of the tool must print, built from the library pieces in this process.

#include <string>

namespace testing_support {

// The prompt, the echo of `url`, the rule list, the pass's trace over `page`, and the rule
// list with the extracted values.
std::string expectedOutput(const std::string& url, const std::string& page);

}  // namespace testing_support
