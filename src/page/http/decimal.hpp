#pragma once
// The readings of decimal integers: the general rule for status codes, and plain digits for
// ports and Content-Length, which a peer or proxy reads by that narrower rule.

#include <cstdint>
#include <string_view>

namespace page {

// Reads an optional "+" or "-" and decimal digits; underscores right after a digit are skipped.
// The whole text must be used, else InvalidValue "invalid integer: <text>"; a value beyond a
// signed 64-bit integer is InvalidValue "Parsed integer outside of valid range".
std::int64_t parseDecimal(std::string_view text);

// Reads one or more ASCII digits and nothing else (leading zeros allowed), with the failures
// of parseDecimal: no sign and no underscores, since a port or a length written so is read
// differently, or refused, by every other party on the path.
std::int64_t parseDigits(std::string_view text);

}  // namespace page
