#include "page/http/headers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/colliding_names.hpp"

namespace {

// `name` with its ASCII letters in upper case.
std::string upperCased(std::string name) {
  for (char& c : name) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  }
  return name;
}

// The probes a head of `names` takes: each added once, then all of them again `rounds` times,
// as repeated header lines, in upper case the second time.
std::size_t probesFor(const std::vector<std::string>& names, int rounds) {
  page::Headers headers;
  for (const std::string& name : names) {
    headers.add(name, "v");
  }
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& name : names) {
      headers.add(round % 2 == 1 ? upperCased(name) : name, "again");
    }
  }
  return headers.probes();
}

// 1,500 names sharing the low 12 bits of the unkeyed hash, as many as the table's largest
// mask for them: under that hash every lookup would walk the whole run of them, about 750
// slots on average. Under the keyed hash they cost what ordinary names of the same shape do.
TEST(Headers, NamesChosenToCollideCostWhatOrdinaryNamesCost) {
  constexpr std::size_t kCount = 1'500;
  const std::vector<std::string> colliding =
      testing_support::collidingNames(testing_support::unkeyedHeaderHash, 0xfff, kCount, 8);
  const std::vector<std::string> ordinary = testing_support::ordinaryNames(kCount, 8);
  const std::size_t chosen = probesFor(colliding, 4);
  const std::size_t control = probesFor(ordinary, 4);
  const std::size_t lookups = 5 * kCount;
  // Each lookup looks at one slot at least, and at a few on average at three quarters full.
  EXPECT_GE(control, lookups);
  EXPECT_LE(control, 4 * lookups);
  EXPECT_LE(chosen, 2 * control) << "colliding " << chosen << ", ordinary " << control;
}

TEST(Headers, NamesMatchWithoutRegardToCaseAndKeepEveryValue) {
  page::Headers headers;
  const std::vector<std::string> names = testing_support::ordinaryNames(200, 6);
  for (const std::string& name : names) {
    headers.add(name, name + "-1");
  }
  for (const std::string& name : names) {
    headers.add(upperCased(name), "2");
  }
  for (const std::string& name : names) {
    std::string values;
    headers.forEach(name, [&](std::string_view value) { values += std::string(value) + ";"; });
    EXPECT_EQ(name + "-1;2;", values);
  }
  EXPECT_EQ(std::nullopt, headers.first("absent"));
}

}  // namespace
