// Brute-force generation of colliding names.

#include "helpers/colliding_names.hpp"

#include <stdexcept>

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

}  // namespace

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

std::vector<std::string> ordinaryNames(std::size_t count, std::size_t length) {
  std::vector<std::string> names;
  names.reserve(count);
  // Spread over the counter, so that the names differ in more than their first bytes.
  for (std::uint64_t i = 0; names.size() < count; ++i) {
    names.push_back(nameNumber(i * 2654435761ULL + 1, length));
  }
  return names;
}

}  // namespace testing_support
