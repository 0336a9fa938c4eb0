#pragma once
// The table of named character references: 2031 names (written without ";"), each standing
// for one code point. Names are matched byte for byte, so case matters.

#include <cstdint>
#include <string_view>

namespace page {

struct NamedReference {
  std::string_view name;
  char32_t code_point;
};

// The UTF-8 bytes of the code point that `name` stands for, or an empty view when the
// table has no such name. The view points into static storage.
std::string_view lookupNamedReference(std::string_view name) noexcept;

// Writes the UTF-8 form of `value` to `out` and returns its length (1 to 6). Values above
// U+10FFFF, up to 0x7FFFFFFF, take the old four- to six-byte forms; surrogates are encoded
// like any other value.
std::size_t encodeUtf8(std::uint32_t value, char* out) noexcept;

}  // namespace page
