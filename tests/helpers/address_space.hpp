#pragma once
// Whether this process has more than 4 GiB of address space: the tests of pages and bodies
// past 4 GiB map or hold that much, which a 32-bit process cannot.

namespace testing_support {

inline constexpr bool kWideAddressSpace = sizeof(void*) >= 8;
inline constexpr const char* kNeedsWideAddressSpace =
    "needs more than 4 GiB of address space, and a 32-bit process has at most 4 GiB";

}  // namespace testing_support
