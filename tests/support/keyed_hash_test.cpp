#include "support/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ascii.hpp"

namespace support {
namespace {

// The keyed function's published vectors: key 00..0f, message 00..(n-1).
TEST(KeyedHash, MatchesThePublishedVectors) {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  for (int i = 7; i >= 0; --i) {
    k0 = (k0 << 8) | static_cast<std::uint64_t>(i);
    k1 = (k1 << 8) | static_cast<std::uint64_t>(i + 8);
  }
  std::string message;
  for (char c = 0; c < 15; ++c) {
    message += c;
  }
  struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    EXPECT_EQ((sipHash<2, 4, false>(k0, k1, std::string_view(message).substr(0, c.length))), c.hash)
        << c.length << " bytes";
  }
}

TEST(KeyedHash, LoweredHashesAsTheLowerCaseNameAndTheKeyHolds) {
  // Every byte, in every position of a word and of the tail: the letters' neighbours ('@',
  // '[', '`', '{') and their copies with the top bit set must stay as they are.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
  }
  std::vector<std::string> names = {"", "Content-Length", "TRANSFER-ENCODING", "x-\xC3\x84Z9"};
  for (std::size_t shift = 0; shift < 8; ++shift) {
    names.push_back(every_byte.substr(shift) + every_byte.substr(0, shift));
    names.push_back(every_byte.substr(shift, 13));
  }
  for (const std::string& name : names) {
    std::string lower(name);
    for (char& c : lower) {
      c = asciiLower(c);
    }
    EXPECT_EQ(keyedHashLowered(name), keyedHash(lower)) << name;
    EXPECT_EQ(keyedHash(name), keyedHash(std::string(name))) << name;
  }
  EXPECT_NE(keyedHash("a"), keyedHash("b"));
  EXPECT_NE((sipHash<1, 3, false>(1, 2, "name")), (sipHash<1, 3, false>(1, 3, "name")));
}

}  // namespace
}  // namespace support
