#pragma once
// Captures what a piece of code writes to standard output (file descriptor 1).

#include <functional>
#include <string>

namespace testing_support {

std::string captureStdout(const std::function<void()>& body);

}  // namespace testing_support
