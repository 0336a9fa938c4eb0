#pragma once
// Names chosen to collide in a hash table, as a hostile peer would choose them: tests and
// benchmarks of the tables that must hold against such names use them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// `count` distinct names of `length` bytes (lower-case letters and digits, at least 4 bytes)
// whose `hash` values all agree on the bits set in `mask`: found by brute force over a
// counter, so a mask of b bits costs about 2^b hashes a name.
std::vector<std::string> collidingNames(const std::function<std::uint64_t(std::string_view)>& hash,
                                        std::uint64_t mask, std::size_t count, std::size_t length);

// `count` distinct attribute names of `length` bytes (a multiple of 4, at least 8: a letter,
// then letters, digits, "-" and "_") whose MurmurHash3 (x86 32-bit, seed 0) agrees with
// `value` on the bits set in `mask`. Made by running the hash backwards from each wanted value
// through the last four bytes, so that 16 shared bits cost a few hundred hashes a name, not
// 65,536; each name is checked against the real hash.
std::vector<std::string> murmur3CollidingNames(std::uint32_t mask, std::uint32_t value,
                                               std::size_t count, std::size_t length);

// `count` distinct names, each `prefix` and then `length` bytes, that the library's unkeyed
// string hash puts in one bucket of a map holding `count` names (a map's bucket count follows
// from its size alone).
std::vector<std::string> unkeyedBucketNames(std::size_t count, std::size_t length,
                                            std::string_view prefix = {});

// Lower-cased 64-bit FNV-1a, the unkeyed hash the response's header table once used: its
// collisions are the ones any server could send.
std::uint64_t unkeyedHeaderHash(std::string_view name);

// Distinct names of the same shape with no chosen relation, each `prefix` and then `length`
// bytes: the control for the above.
std::vector<std::string> ordinaryNames(std::size_t count, std::size_t length,
                                       std::string_view prefix = {});

}  // namespace testing_support
