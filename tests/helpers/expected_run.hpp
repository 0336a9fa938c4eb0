#pragma once
// What a complete run of the tool must print, built from the library pieces in this process.

#include <string>

#include "helpers/process.hpp"

namespace testing_support {

// The prompt, the echo of `url`, the rule list, the pass's trace over `page`, and the rule
// list with the extracted values.
std::string expectedOutput(const std::string& url, const std::string& page);

// Expects a failed run of the tool on `url`: exit status 1, nothing printed after the echo,
// and the report ending with `last_line` (TLS library codes left out); `label` names the
// case in the messages.
void expectFailedRun(const ProcessResult& result, const std::string& url,
                     const std::string& last_line, const std::string& label);

// Expects the complete run over `page` when `failure` is empty, else the failed run ending
// with `failure`.
void expectRun(const ProcessResult& result, const std::string& url, const std::string& page,
               const std::string& failure, const std::string& label);

}  // namespace testing_support
