#include "page/http/http_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "helpers/address_space.hpp"
#include "helpers/sanitizer.hpp"

namespace {

// A stream of `size` bytes whose last ones are `tail`. The bytes before the tail are never
// written: the room handed to a read is taken as it stands, so a body of gigabytes costs
// address space but no memory.
class UnwrittenBytes : public page::Transport {
 public:
  UnwrittenBytes(std::uint64_t size, std::string_view tail) : left_(size), tail_(tail) {}
  std::size_t readSome(char* buffer, std::size_t capacity) override {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    const std::uint64_t before_tail = left_ - tail_.size();
    if (n > before_tail) {
      n = static_cast<std::size_t>(before_tail);
    }
    if (n == 0 && left_ != 0) {
      n = std::min(capacity, tail_.size());
      std::memcpy(buffer, tail_.data(), n);
      tail_.remove_prefix(n);
    }
    left_ -= n;
    return n;
  }
  void writeAll(std::string_view) override {}
  void close() override {}
  bool isOpen() const override { return true; }

 private:
  std::uint64_t left_;
  std::string_view tail_;
};

// A body read to the close may pass 4 GiB, and its block never grows to more than twice what
// has come.
TEST(HttpStream, ABodyPastFourGibReadsAndGrowsAtMostTwofold) {
  if (!testing_support::kWideAddressSpace) {
    GTEST_SKIP() << testing_support::kNeedsWideAddressSpace;
  }
  if (testing_support::kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer copies and fills every block it grows";
  }
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 9;
  UnwrittenBytes transport(kSize, "the end\r\n");
  page::HttpStream stream(transport);
  page::HttpBody body;
  stream.readToClose(body);
  ASSERT_EQ(kSize, body.size());
  EXPECT_EQ("the end\r\n", body.view().substr(body.size() - 9));
  EXPECT_LE(body.capacity(), 2 * body.size());
}

}  // namespace
