#pragma once
// A hash keyed by a secret chosen at random once per run, for tables whose keys a peer
// chooses (header names, attribute names): without the key no one can choose names that
// share a bucket. Nothing printed may depend on its values, which change from run to run.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

// Draws this run's key now, if it has not been drawn yet. Call it before the sandbox goes
// up; the hashes below draw it on first use otherwise.
void seedKeyedHash();

// A 64-bit hash of `bytes` under this run's key.
std::uint64_t keyedHash(std::string_view bytes) noexcept;

// The hash of `bytes` with their ASCII letters lower-cased, so that names equal but for
// case hash alike; no copy is made.
std::uint64_t keyedHashLowered(std::string_view bytes) noexcept;

// The keyed hash as a hash-table functor.
struct KeyedHasher {
  std::size_t operator()(std::string_view bytes) const noexcept {
    return static_cast<std::size_t>(keyedHash(bytes));
  }
};

// The keyed function itself, with C compression and D finalisation rounds, under the key
// (k0, k1); the run's key and round counts are the functions' above. Declared for its test.
template <int C, int D, bool Lowered>
std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

}  // namespace support
