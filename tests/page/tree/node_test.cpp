#include "page/tree/node.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>

#include "helpers/address_space.hpp"
#include "helpers/failure_text.hpp"

namespace page {
namespace {

// A node's text or tag is counted in 32 bits: one byte more is refused by name. The bytes
// are reserved address space the builder never reads.
TEST(TreeBuilder, TextsAndTagsPastFourGibibytesAreRefusedByName) {
  if (!testing_support::kWideAddressSpace) {
    GTEST_SKIP() << testing_support::kNeedsWideAddressSpace;
  }
  constexpr auto kSize = static_cast<std::size_t>(std::uint64_t{UINT32_MAX} + 1);
  void* space = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, space);
  const std::string_view huge(static_cast<const char*>(space), kSize);
  const std::string_view largest = huge.substr(1);
  TreeBuilder builder;
  EXPECT_EQ("no failure", testing_support::failureOf([&] {
              builder.addLeaf(NodeKind::Comment, largest);
              builder.closeElement(builder.openElement(largest));
            }));
  EXPECT_EQ(
      "InvalidValue: page too large: a text of 4294967296 bytes, over the limit of 4294967295",
      testing_support::failureOf([&] { builder.addLeaf(NodeKind::Text, huge); }));
  EXPECT_EQ("InvalidValue: page too large: a tag of 4294967296 bytes, over the limit of 4294967295",
            testing_support::failureOf([&] { builder.openElement(huge); }));
  Tree tree = builder.finish();
  EXPECT_EQ(3U, tree.nodeCount());
  EXPECT_EQ(UINT32_MAX, tree.root()->children().begin()->text().size());
  munmap(space, kSize);
}

}  // namespace
}  // namespace page
