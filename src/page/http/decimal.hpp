#pragma once
// The one reading of decimal integers used for ports, status codes and Content-Length.

#include <cstdint>
#include <string_view>

namespace page {

// Reads an optional "+" or "-" and decimal digits; underscores right after a digit are skipped.
// The whole text must be used, else InvalidValue "invalid integer: <text>"; a value beyond a
// signed 64-bit integer is InvalidValue "Parsed integer outside of valid range".
std::int64_t parseDecimal(std::string_view text);

}  // namespace page
