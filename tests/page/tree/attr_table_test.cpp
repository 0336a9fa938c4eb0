#include "page/tree/attr_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "helpers/colliding_names.hpp"
#include "helpers/failure_text.hpp"

namespace page {
namespace {

std::string names(AttrTableBuilder& builder) {
  std::string out;
  for (const Attr& attr : builder.sorted()) {
    out += out.empty() ? "" : " ";
    out += attr.name;
  }
  return out;
}

TEST(AttrTable, HomeSlotsOfCommonNames) {
  struct {
    std::string_view name;
    std::uint32_t slot;
  } cases[] = {{"href", 46}, {"class", 30}, {"id", 33},    {"title", 55}, {"target", 25},
               {"rel", 31},  {"src", 0},    {"alt", 36},   {"style", 4},  {"name", 48},
               {"type", 19}, {"value", 46}, {"width", 17}, {"height", 55}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.slot, murmur3(c.name) % 64) << c.name;
    AttrTableBuilder builder;
    builder.store(c.name, "v");
    EXPECT_EQ(c.slot, builder.sortedSlots()[0]) << c.name;
  }
}

TEST(AttrTable, ListsBySlotNotByPageOrder) {
  for (auto order : {std::vector<std::string_view>{"href", "class", "id"},
                     std::vector<std::string_view>{"id", "href", "class"}}) {
    AttrTableBuilder builder;
    for (std::string_view name : order) {
      builder.store(name, "v");
    }
    EXPECT_EQ("class id href", names(builder));
  }
}

TEST(AttrTable, CollidingNamesTakeTheNextSlotInStoreOrder) {
  AttrTableBuilder builder;
  builder.store("value", "1");
  builder.store("href", "2");
  EXPECT_EQ("value href", names(builder));
  EXPECT_EQ((std::vector<std::uint32_t>{46, 47}),
            std::vector<std::uint32_t>(builder.sortedSlots().begin(), builder.sortedSlots().end()));
  builder.clear();
  builder.store("href", "2");
  builder.store("value", "1");
  EXPECT_EQ("href value", names(builder));
}

TEST(AttrTable, RepeatedNameKeepsItsSlotAndTakesTheLastValue) {
  AttrTableBuilder builder;
  builder.store("href", "1");
  builder.store("value", "x");
  builder.store("href", "2");
  ASSERT_EQ(2U, builder.sorted().size());
  EXPECT_EQ("href", builder.sorted()[0].name);
  EXPECT_EQ("2", builder.sorted()[0].value);
}

// Names and values in listing order: n1="R" n2="2".
std::string listing(AttrTableBuilder& builder) {
  std::string out;
  for (const Attr& attr : builder.sorted()) {
    out += out.empty() ? "" : " ";
    out += std::string(attr.name) + "=\"" + std::string(attr.value) + "\"";
  }
  return out;
}

TEST(AttrTable, RepeatedNamesAfterAnyNumberOfDistinctOnes) {
  // n1..nN, each with its number as value, then n1 and nN again with "R": still N entries,
  // each repeated one in its first place with the last value.
  struct {
    int distinct;
    std::string listed;
  } cases[] = {
      {1, R"(n1="R")"},
      {2, R"(n2="R" n1="R")"},
      {3, R"(n2="2" n1="R" n3="R")"},
      {4, R"(n2="2" n1="R" n3="3" n4="R")"},
      {5, R"(n2="2" n1="R" n3="3" n5="R" n4="4")"},
      {6, R"(n2="2" n1="R" n3="3" n5="5" n6="R" n4="4")"},
      {7, R"(n2="2" n1="R" n7="R" n3="3" n5="5" n6="6" n4="4")"},
      {8, R"(n2="2" n1="R" n7="7" n8="R" n3="3" n5="5" n6="6" n4="4")"},
      {9, R"(n9="R" n2="2" n1="R" n7="7" n8="8" n3="3" n5="5" n6="6" n4="4")"},
      {10, R"(n9="9" n2="2" n1="R" n10="R" n7="7" n8="8" n3="3" n5="5" n6="6" n4="4")"},
      {11, R"(n9="9" n2="2" n1="R" n10="10" n7="7" n8="8" n11="R" n3="3" n5="5" n6="6" n4="4")"},
      {12, R"(n9="9" n2="2" n1="R" n10="10" n7="7" n8="8" n11="11" n12="R" n3="3" n5="5" n6="6" )"
           R"(n4="4")"},
  };
  for (const auto& c : cases) {
    // The builder keeps views: names and values must outlive it.
    std::vector<std::string> numbers;
    std::vector<std::string> stored;
    for (int i = 1; i <= c.distinct; ++i) {
      numbers.push_back(std::to_string(i));
      stored.push_back("n" + numbers.back());
    }
    AttrTableBuilder builder;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      builder.store(stored[i], numbers[i]);
    }
    builder.store(stored.front(), "R");
    builder.store(stored.back(), "R");
    EXPECT_EQ(c.listed, listing(builder)) << c.distinct << " distinct names";
  }
}

TEST(AttrTable, GrowsAtFortyFourthName) {
  AttrTableBuilder builder;
  std::vector<std::string> stored;
  for (int i = 0; i < 44; ++i) {
    stored.push_back("a" + std::to_string(i));
  }
  for (int i = 0; i < 43; ++i) {
    builder.store(stored[static_cast<std::size_t>(i)], "v");
  }
  EXPECT_EQ(64U, builder.slotCount());
  builder.store(stored[43], "v");
  EXPECT_EQ(128U, builder.slotCount());
  // After growth every name sits at its home slot in 128 or probes forward from it.
  auto slots = builder.sortedSlots();
  auto sorted = builder.sorted();
  ASSERT_EQ(44U, sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::uint32_t home = murmur3(sorted[i].name) % 128;
    EXPECT_LT((slots[i] - home) % 128, 44U) << sorted[i].name;
    if (i > 0) {
      EXPECT_LT(slots[i - 1], slots[i]);
    }
  }
}

// 44 names grow the table once; 5000 leave a name index far bigger than the next elements
// need, which clear() must not hand on to them. Its names include the later ones, so a
// name left behind in the index would show.
TEST(AttrTable, TheElementAfterAGrownTableStartsAgainFromSixtyFourSlots) {
  // The builder keeps views: names and values must outlive it.
  const std::vector<std::string> nine = {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
  const std::vector<std::string> values = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int size : {44, 5000}) {
    std::vector<std::string> many;
    for (int i = 0; i < size; ++i) {
      many.push_back("n" + std::to_string(i));
    }
    AttrTableBuilder builder;
    for (const std::string& name : many) {
      builder.store(name, "v");
    }
    ASSERT_LE(128U, builder.slotCount());
    builder.clear();
    // In 128 slots "id" would sit at 97, after "href" at 46.
    builder.store("href", "x");
    builder.store("class", "y");
    builder.store("id", "z");
    EXPECT_EQ(R"(class="y" id="z" href="x")", listing(builder)) << size;
    EXPECT_EQ(64U, builder.slotCount());
    builder.clear();
    builder.store("value", "1");
    builder.store("href", "2");
    EXPECT_EQ(R"(value="1" href="2")", listing(builder)) << size;
    // Nine names and more are found through the name index: twice, so that the second
    // element runs on what the first one left.
    for (int round = 0; round < 2; ++round) {
      builder.clear();
      for (std::size_t i = 0; i < nine.size(); ++i) {
        builder.store(nine[i], values[i]);
      }
      builder.store("n1", "R");
      builder.store("n9", "R");
      EXPECT_EQ(R"(n9="R" n2="2" n1="R" n7="7" n8="8" n3="3" n5="5" n6="6" n4="4")",
                listing(builder))
          << size;
    }
    builder.clear();
    builder.store("src", "i.png");
    EXPECT_EQ(R"(src="i.png")", listing(builder)) << size;
  }
}

// Growth stores the old entries again in old-slot order, which decides who wins a collision
// in the bigger table: check against a direct simulation of the full slot array.
void expectSameAsFullTable(const std::vector<std::string>& stored);

TEST(AttrTable, MatchesAFullOpenAddressingTable) {
  std::vector<std::string> ordinary;
  for (int i = 0; i < 500; ++i) {
    ordinary.push_back("n" + std::to_string(i * 7919 % 1000));  // repeats included
  }
  expectSameAsFullTable(ordinary);
  // Names that share their low ten hash bits pile up in long probe runs.
  std::vector<std::string> colliding;
  for (int i = 0; colliding.size() < 1500; ++i) {
    std::string name = "c" + std::to_string(i);
    if ((murmur3(name) & 1023) == 7) {
      colliding.push_back(name);
    }
  }
  expectSameAsFullTable(colliding);
}

void expectSameAsFullTable(const std::vector<std::string>& stored) {
  std::vector<std::string> slots(64);
  std::size_t count = 0;
  auto insert = [](std::vector<std::string>& table, const std::string& name) {
    std::size_t mask = table.size() - 1;
    std::size_t at = murmur3(name) & mask;
    while (!table[at].empty()) {
      at = (at + 1) & mask;
    }
    table[at] = name;
  };
  AttrTableBuilder builder;
  for (const std::string& name : stored) {
    builder.store(name, "v");
    if (std::find(slots.begin(), slots.end(), name) != slots.end()) {
      continue;
    }
    if (2 * slots.size() < 3 * count || slots.size() - count <= 3) {
      std::vector<std::string> bigger(slots.size() * 2);
      for (const std::string& old : slots) {
        if (!old.empty()) {
          insert(bigger, old);
        }
      }
      slots.swap(bigger);
    }
    insert(slots, name);
    ++count;
  }
  std::string expected;
  for (const std::string& name : slots) {
    if (!name.empty()) {
      expected += expected.empty() ? "" : " ";
      expected += name;
    }
  }
  EXPECT_EQ(expected, names(builder));
  EXPECT_EQ(slots.size(), builder.slotCount());
}

// A page can hold names that share the low 16 bits of their hash, and so one home slot up to
// 65,536 slots: storing them must cost what storing ordinary names costs. The skip links
// followed are the cost; the layout stays that of plain linear probing either way.
TEST(AttrTable, NamesSharingTheirHomeSlotCostWhatOrdinaryNamesCost) {
  constexpr std::size_t kNames = 10000;
  const std::vector<std::string> colliding =
      testing_support::murmur3CollidingNames(0xffff, 0x2a5, kNames, 12);
  ASSERT_EQ(kNames, colliding.size());
  for (const std::string& name : colliding) {
    ASSERT_EQ(0x2a5u, murmur3(name) & 0xffff) << name;
  }
  // Each stored twice: the second time through the name index.
  auto probes = [](const std::vector<std::string>& stored) {
    AttrTableBuilder builder;
    for (int round = 0; round < 2; ++round) {
      for (const std::string& name : stored) {
        builder.store(name, "v");
      }
    }
    EXPECT_EQ(stored.size(), builder.sorted().size());
    EXPECT_EQ(16384u, builder.slotCount());
    return builder.probeCount();
  };
  const std::uint64_t ordinary = probes(testing_support::ordinaryNames(kNames, 12));
  const std::uint64_t chosen = probes(colliding);
  // Linear probing alone would follow about 10,000 * 10,000 / 2 links for the chosen names.
  EXPECT_LE(chosen, 4 * ordinary) << "ordinary names: " << ordinary;
  // They still take the slots a plain linear-probing table gives them.
  expectSameAsFullTable(std::vector<std::string>(colliding.begin(), colliding.begin() + 3000));
}

// Names chosen to share one bucket of an unkeyed string hash at the index's size: the index
// must spread them as it spreads any names.
TEST(AttrTable, TheNameIndexSpreadsNamesChosenForAnUnkeyedHash) {
  constexpr std::size_t kNames = 1000;
  const std::vector<std::string> ordinary = testing_support::ordinaryNames(kNames, 8);
  // The chosen names all fall in one bucket of a map of kNames names.
  const std::vector<std::string> chosen = testing_support::unkeyedBucketNames(kNames, 8);
  std::unordered_map<std::string_view, std::uint32_t> unkeyed;
  for (const std::string& name : ordinary) {
    unkeyed.emplace(name, 0);
  }
  const std::size_t buckets = unkeyed.bucket_count();
  unkeyed.clear();
  for (const std::string& name : chosen) {
    unkeyed.emplace(name, 0);
  }
  ASSERT_EQ(buckets, unkeyed.bucket_count());
  ASSERT_EQ(kNames, unkeyed.bucket_size(unkeyed.bucket(chosen[0])));
  for (const auto* names : {&ordinary, &chosen}) {
    AttrTableBuilder builder;
    EXPECT_EQ(0u, builder.indexBucketLoad((*names)[0]));
    for (const std::string& name : *names) {
      builder.store(name, "v");
    }
    std::size_t longest = 0;
    for (const std::string& name : *names) {
      longest = std::max(longest, builder.indexBucketLoad(name));
    }
    // About 1,000 names in as many buckets: the fullest holds a handful.
    EXPECT_LE(longest, 16u) << (names == &chosen ? "chosen" : "ordinary");
  }
}

TEST(AttrTable, LookupIsByteExact) {
  AttrTableBuilder builder;
  builder.store("HREF", "x");
  AttrTable table(builder.sorted().data(), static_cast<std::uint32_t>(builder.sorted().size()));
  EXPECT_TRUE(table.has("HREF"));
  EXPECT_FALSE(table.has("href"));
  EXPECT_EQ("x", table.get("HREF"));
  EXPECT_EQ("KeyNotFound: key not found: href",
            testing_support::failureOf([&] { (void)table.get("href"); }));
}

}  // namespace
}  // namespace page
