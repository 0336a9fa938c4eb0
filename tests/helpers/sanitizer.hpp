#pragma once
// The build's sanitizers as the tests see them: the same constants the sandbox uses.

#include "main/sanitizer_build.hpp"

namespace testing_support {

// Under AddressSanitizer, whose shadow memory cannot live inside a tight address-space limit.
inline constexpr bool kAddressSanitizer = driver::kAddressSanitizer;
// A build whose sandbox keeps new processes, ptrace, exec and its run-time's files.
inline constexpr bool kSanitizerBuild = driver::kSanitizerBuild;

}  // namespace testing_support
