// The run's secret hash key and the keyed hash over it.

#include "support/keyed_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "support/ascii.hpp"

namespace support {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Eight bytes as a little-endian word, so every architecture hashes alike.
std::uint64_t wordAt(const char* p) noexcept {
  std::uint64_t m;
  std::memcpy(&m, p, sizeof m);
  if constexpr (std::endian::native == std::endian::big) {
    m = __builtin_bswap64(m);
  }
  return m;
}

// `m` with its ASCII upper-case letters lower-cased, all eight bytes at once: a byte gets
// 0x20 when its low seven bits are from 'A' to 'Z' and its top bit is clear.
constexpr std::uint64_t loweredWord(std::uint64_t m) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  const std::uint64_t low7 = m & ~kTops;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  const std::uint64_t upper = from_a & ~past_z & ~m & kTops;
  return m | (upper >> 2);
}

struct Key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Random bytes from the kernel; where it gives none (a kernel without the call, a filter
// refusing it), the clock and an address of this run, which an attacker cannot read either.
Key drawKey() noexcept {
  Key key;
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof bytes) {
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
  } else {
    key.k0 =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ 0x9e3779b97f4a7c15ULL;
  }
  return key;
}

const Key& runKey() noexcept {
  static const Key key = drawKey();
  return key;
}

}  // namespace

template <int C, int D, bool Lowered>
std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = wordAt(bytes.data() + i);
    if constexpr (Lowered) {
      m = loweredWord(m);
    }
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) {
      s.round();
    }
    s.v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    const char c = Lowered ? asciiLower(bytes[i]) : bytes[i];
    last |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (i - whole));
  }
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) {
    s.round();
  }
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) {
    s.round();
  }
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t sipHash<1, 3, false>(std::uint64_t, std::uint64_t,
                                            std::string_view) noexcept;
template std::uint64_t sipHash<1, 3, true>(std::uint64_t, std::uint64_t, std::string_view) noexcept;
template std::uint64_t sipHash<2, 4, false>(std::uint64_t, std::uint64_t,
                                            std::string_view) noexcept;

void seedKeyedHash() {
  (void)runKey();
}

// One compression round and three final ones: enough against chosen collisions for a table,
// at about a byte per cycle.
std::uint64_t keyedHash(std::string_view bytes) noexcept {
  const Key& key = runKey();
  return sipHash<1, 3, false>(key.k0, key.k1, bytes);
}

std::uint64_t keyedHashLowered(std::string_view bytes) noexcept {
  const Key& key = runKey();
  return sipHash<1, 3, true>(key.k0, key.k1, bytes);
}

}  // namespace support
