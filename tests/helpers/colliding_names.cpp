// Brute-force generation of colliding names.

#include "helpers/colliding_names.hpp"

#include <stdexcept>
#include <unordered_map>

#include "page/tree/attr_table.hpp"
#include "support/ascii.hpp"

namespace testing_support {

namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// The `counter`-th name of `length` bytes, in base 36 with its lowest digit first.
std::string nameNumber(std::uint64_t counter, std::size_t length) {
  std::string name(length, kAlphabet[0]);
  for (std::size_t i = 0; i < length && counter != 0; ++i) {
    name[i] = kAlphabet[counter % kAlphabet.size()];
    counter /= kAlphabet.size();
  }
  return name;
}

// Inverses of the steps of MurmurHash3, x86 32-bit.
std::uint32_t rotr(std::uint32_t x, int r) {
  return (x >> r) | (x << (32 - r));
}
std::uint32_t inverseOf(std::uint32_t odd) {
  std::uint32_t inverse = odd;  // right in 3 bits; each step doubles them
  for (int i = 0; i < 5; ++i) {
    inverse *= 2 - odd * inverse;
  }
  return inverse;
}
std::uint32_t undoFinalMix(std::uint32_t h) {
  h ^= h >> 16;
  h *= inverseOf(0xc2b2ae35);
  h ^= (h >> 13) ^ (h >> 26);
  h *= inverseOf(0x85ebca6b);
  h ^= h >> 16;
  return h;
}
// The state after the blocks of `bytes` (a multiple of 4 long), before the final mix.
std::uint32_t stateAfter(std::string_view bytes) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t k = 0;
    for (int b = 3; b >= 0; --b) {
      k = k << 8 | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(b)]);
    }
    k *= 0xcc9e2d51;
    k = k << 15 | k >> 17;
    k *= 0x1b873593;
    h ^= k;
    h = h << 13 | h >> 19;
    h = h * 5 + 0xe6546b64;
  }
  return h;
}

constexpr std::string_view kNameBytes =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

// `prefix`, then `name`.
std::string prefixed(std::string_view prefix, std::string_view name) {
  std::string out(prefix);  // appended: a sum trips a false -Wrestrict in g++ 12
  out += name;
  return out;
}

}  // namespace

std::vector<std::string> murmur3CollidingNames(std::uint32_t mask, std::uint32_t value,
                                               std::size_t count, std::size_t length) {
  if (length < 8 || length % 4 != 0) {
    throw std::invalid_argument("murmur3CollidingNames: a multiple of 4 bytes, at least 8");
  }
  std::vector<std::string> names;
  names.reserve(count);
  const std::uint32_t free_bits = ~mask;
  for (std::uint64_t prefix_number = 0; names.size() < count; ++prefix_number) {
    // The prefix starts with a letter, so that a reader takes the name as one (appended:
    // "n" + a string trips a false -Wrestrict in g++ 12).
    std::string name = "n";
    name += nameNumber(prefix_number, length - 5);
    const std::uint32_t before = stateAfter(name);
    name.resize(length);
    // Every hash value with the wanted bits, in turn: the bits outside the mask count up.
    std::uint32_t spread = 0;
    do {
      spread = (spread - free_bits) & free_bits;  // the next value of the free bits
      const std::uint32_t wanted = (value & mask) | spread;
      std::uint32_t h = undoFinalMix(wanted) ^ static_cast<std::uint32_t>(length);
      h = rotr((h - 0xe6546b64) * inverseOf(5), 13) ^ before;
      const std::uint32_t block = rotr(h * inverseOf(0x1b873593), 15) * inverseOf(0xcc9e2d51);
      bool usable = true;
      for (std::size_t b = 0; b < 4; ++b) {
        const auto byte = static_cast<char>(block >> (8 * b));
        usable = usable && kNameBytes.find(byte) != std::string_view::npos;
        name[length - 4 + b] = byte;
      }
      if (usable && (page::murmur3(name) & mask) == (value & mask)) {
        names.push_back(name);
      }
    } while (spread != 0 && names.size() < count);
  }
  return names;
}

std::vector<std::string> collidingNames(const std::function<std::uint64_t(std::string_view)>& hash,
                                        std::uint64_t mask, std::size_t count, std::size_t length) {
  if (length < 4) {
    throw std::invalid_argument("collidingNames: names of 4 bytes or more");
  }
  std::vector<std::string> names;
  names.reserve(count);
  std::string name = nameNumber(0, length);
  const std::uint64_t target = hash(name) & mask;
  names.push_back(name);
  for (std::uint64_t counter = 1; names.size() < count; ++counter) {
    name = nameNumber(counter, length);
    if ((hash(name) & mask) == target) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> unkeyedBucketNames(std::size_t count, std::size_t length,
                                            std::string_view prefix) {
  std::unordered_map<std::string_view, int> sized;
  const std::vector<std::string> ordinary = ordinaryNames(count, length);
  for (const std::string& name : ordinary) {
    sized.emplace(name, 0);
  }
  const std::size_t buckets = sized.bucket_count();
  std::vector<std::string> names = collidingNames(
      [&](std::string_view name) {
        return std::hash<std::string>{}(prefixed(prefix, name)) % buckets;
      },
      ~std::uint64_t{0}, count, length);
  for (std::string& name : names) {
    name = prefixed(prefix, name);
  }
  return names;
}

std::uint64_t unkeyedHeaderHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(support::asciiLower(c))) * 0x100000001b3ULL;
  }
  return hash;
}

std::vector<std::string> ordinaryNames(std::size_t count, std::size_t length,
                                       std::string_view prefix) {
  std::vector<std::string> names;
  names.reserve(count);
  // Spread over the counter, so that the names differ in more than their first bytes.
  for (std::uint64_t i = 0; names.size() < count; ++i) {
    names.push_back(prefixed(prefix, nameNumber(i * 2654435761ULL + 1, length)));
  }
  return names;
}

}  // namespace testing_support
