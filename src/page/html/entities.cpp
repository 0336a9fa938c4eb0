/*
 * Turns HTML character reference names into UTF-8 bytes and encodes numeric code points. The
 * compiler checks the name table's order and name lengths, then runs the encoder over each entry
 * to fill a parallel byte table. A lookup binary-searches the names and returns a view of the
 * bytes at the same index, so it allocates nothing.
 */
#include "page/html/entities.hpp"

#include <algorithm>
#include <array>

namespace page {

namespace {

constexpr NamedReference kReferences[] = {
#include "page/html/entities.inc"
};
constexpr std::size_t kCount = std::size(kReferences);
static_assert(std::is_sorted(std::begin(kReferences), std::end(kReferences),
                             [](const NamedReference& a, const NamedReference& b) {
                               return a.name < b.name;
                             }),
              "lookups search the table by halves");

// Longest name in the table; longer names need no search.
constexpr std::size_t kMaxNameLength = 31;
static_assert(std::all_of(std::begin(kReferences), std::end(kReferences),
                          [](const NamedReference& entry) {
                            return entry.name.size() <= kMaxNameLength;
                          }),
              "a longer name would never be found");

constexpr std::size_t encode(std::uint32_t value, char* out) noexcept {
  auto put = [&](std::size_t length, unsigned lead) {
    // The branch bounds keep the shifted value within the lead byte's free bits, so it needs no
    // mask. For 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    out[0] = static_cast<char>(lead | (value >> (6 * (length - 1))));
    for (std::size_t i = 1; i < length; ++i) {
      out[i] = static_cast<char>(0x80 | ((value >> (6 * (length - 1 - i))) & 0x3F));
    }
    return length;
  };
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    return put(2, 0xC0);
  }
  if (value < 0x10000) {
    return put(3, 0xE0);
  }
  if (value < 0x200000) {
    return put(4, 0xF0);
  }
  if (value < 0x4000000) {
    return put(5, 0xF8);
  }
  return put(6, 0xFC);
}

// The UTF-8 bytes of every entry, worked out at compile time so lookups can hand out views.
struct Encoded {
  // Four bytes hold any value below 0x200000; a larger table entry would write past the array and
  // stop the build.
  char bytes[4];
  std::uint8_t length;
};
constexpr auto kEncoded = [] {
  std::array<Encoded, kCount> out{};
  for (std::size_t i = 0; i < kCount; ++i) {
    out[i].length = static_cast<std::uint8_t>(encode(kReferences[i].code_point, out[i].bytes));
  }
  return out;
}();

}  // namespace

std::string_view lookupNamedReference(std::string_view name) noexcept {
  if (name.size() > kMaxNameLength) {
    return {};
  }
  const NamedReference* end = kReferences + kCount;
  const NamedReference* at = std::lower_bound(
      kReferences, end, name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  // The search yields the first entry not less than the name, which may be a different name, so
  // equality is still checked.
  if (at == end || at->name != name) {
    return {};
  }
  const Encoded& encoded = kEncoded[static_cast<std::size_t>(at - kReferences)];
  // The length is passed explicitly because the bytes carry no terminator.
  return {encoded.bytes, encoded.length};
}

// The caller provides room for the longest form, six bytes; nothing here checks the space.
std::size_t encodeUtf8(std::uint32_t value, char* out) noexcept {
  return encode(value, out);
}

}  // namespace page
