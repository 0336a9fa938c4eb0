#pragma once
// The header table of a response: names matched without regard to case, each with all its
// values in arrival order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "page/http/byte_block.hpp"

namespace page {

// Names and values live in one block, so a head costs little more than its bytes; an index
// of open addressing by the lower-cased name finds each name's first record. The index is
// keyed per run, so what it costs does not depend on the names a server chose.
class Headers {
 public:
  static constexpr std::size_t kMaxNames = 10'000;

  // Adds one value; throws Protocol "too many headers" for the name beyond kMaxNames, and
  // when the names and values would pass 4 GiB.
  void add(std::string_view name, std::string_view value);
  // The first value of `name`, or nullopt when the name never came. The view lasts until the
  // next add.
  std::optional<std::string_view> first(std::string_view name) const;
  // Calls `visit` with every value of `name`, in arrival order.
  void forEach(std::string_view name, const std::function<void(std::string_view)>& visit) const;
  // The bytes reserved for names, values and their index.
  std::size_t heldBytes() const { return records_.capacity() + slots_.capacity() * sizeof(Slot); }
  // The slots looked at so far by every lookup, growth included: a figure of the table's work
  // that does not depend on the machine.
  std::size_t probes() const { return probes_; }

 private:
  using Slot = std::uint32_t;  // 0: free; else 1 + the offset of a name's first record
  // The slot of `name`, or of the free slot where it would go.
  std::size_t slotOf(std::string_view name) const;
  void growSlots();

  // Each value as its name's length, the name as written, the value's length and the value;
  // lengths in 7-bit groups, low group first, the top bit marking that another follows.
  ByteBlock records_;
  // Open addressing by the keyed hash of the lower-cased name; size a power of two.
  std::vector<Slot> slots_;
  std::size_t name_count_ = 0;
  mutable std::size_t probes_ = 0;
};

}  // namespace page
