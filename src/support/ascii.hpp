#pragma once
// ASCII-only character helpers shared by the reader and the HTTP side. Bytes from 0x80 up
// are never letters or digits here: nothing in this program decodes a character set.

#include <string_view>

namespace support {

// `c` with an ASCII upper-case letter turned to lower case; every other byte unchanged.
constexpr char asciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// True when `a` and `b` are equal once their ASCII letters are lower-cased.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// The hexadecimal digits in upper case, by value: kHexDigits[byte >> 4], kHexDigits[byte & 0xF].
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace support
