#pragma once
// The attribute table of an element. Conceptually an open-addressing hash table (64 slots to
// start, MurmurHash3 x86 32-bit with seed 0, linear probing, doubling growth) whose slot order
// is the order in which attributes are listed. Only the attributes an element really has are
// stored: the builder reproduces the slot each one would occupy, and the finished table keeps
// them sorted by that slot.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/keyed_hash.hpp"

namespace page {

struct Attr {
  std::string_view name;
  std::string_view value;
};

// MurmurHash3, x86 32-bit variant.
std::uint32_t murmur3(std::string_view bytes, std::uint32_t seed = 0) noexcept;

// A finished table: the attributes in slot order. Views stay valid as long as the tree that
// owns the table (and the page text it points into).
class AttrTable {
 public:
  AttrTable() = default;
  AttrTable(const Attr* items, std::uint32_t count) : items_(items), count_(count) {}

  std::span<const Attr> list() const noexcept { return {items_, count_}; }
  std::uint32_t size() const noexcept { return count_; }
  // The attribute of exactly this name (byte for byte), or nullptr.
  const Attr* find(std::string_view name) const noexcept;
  bool has(std::string_view name) const noexcept { return find(name) != nullptr; }
  // The stored value; throws a KeyNotFound failure "key not found: NAME" when absent.
  std::string_view get(std::string_view name) const;

 private:
  const Attr* items_ = nullptr;
  std::uint32_t count_ = 0;
};

// Collects one element's attributes in page order and reproduces the hash table's slot
// assignment. Reusable: clear() keeps the storage, so a reader needs one builder.
class AttrTableBuilder {
 public:
  static constexpr std::uint32_t kInitialSlots = 64;

  AttrTableBuilder();
  // Stores a name: a present name keeps its slot and takes the new value.
  void store(std::string_view name, std::string_view value);
  void clear();
  bool empty() const noexcept { return entries_.empty(); }
  // The attributes in slot order (valid until the next store or clear).
  std::span<const Attr> sorted();
  // Slot count of the simulated table (64, 128, ...).
  std::uint32_t slotCount() const noexcept { return slot_count_; }
  // Slot of each attribute, parallel to sorted() (for tests).
  std::span<const std::uint32_t> sortedSlots();
  // Skip links followed to find free slots since construction, growth included (for tests:
  // names sharing a home slot must cost about what scattered ones cost).
  std::uint64_t probeCount() const noexcept { return probes_; }
  // Names in the name index's bucket of `name` (for tests: a peer's names must not be able
  // to fill one bucket); 0 while the index is not in use.
  std::size_t indexBucketLoad(std::string_view name) const;

 private:
  struct Entry {
    Attr attr;
    std::uint32_t hash;
    std::uint32_t slot;
  };
  void grow();
  void sortBySlot();
  // First empty slot at or after `slot`, cyclically. Linear probing stores a new name there;
  // finding it through skip links keeps insertion near constant time even when many names
  // share a home slot (a page can be written to make them).
  std::uint32_t freeSlotFrom(std::uint32_t slot);
  void occupy(std::uint32_t slot, std::uint32_t entry_number);
  // The entry number + 1 of a present name, else 0; past kScanLimit names a new one is
  // indexed under the number it is about to get.
  std::uint32_t findOrIndex(std::string_view name);

  static constexpr std::size_t kScanLimit = 8;  // up to this many names, compare them all

  std::vector<Entry> entries_;        // page order
  std::vector<std::uint32_t> slots_;  // entry index + 1 per slot, 0 for an empty slot
  std::vector<std::uint32_t> skip_;   // per slot: a slot at or before the next empty one
  // A name of the index with its hash under this run's key: the names are the page's, and an
  // unkeyed hash would let it put them all in one bucket. The hash is kept with the name, so
  // that neither a step along a bucket nor the index's growth hashes a name again.
  struct IndexKey {
    std::string_view name;
    std::size_t hash;
    explicit IndexKey(std::string_view key_name)
        : name(key_name), hash(support::KeyedHasher{}(key_name)) {}
    bool operator==(const IndexKey& other) const noexcept {
      return hash == other.hash && name == other.name;
    }
  };
  struct IndexHash {
    std::size_t operator()(const IndexKey& key) const noexcept { return key.hash; }
  };
  std::unordered_map<IndexKey, std::uint32_t, IndexHash> by_name_;  // beyond kScanLimit names
  std::uint64_t probes_ = 0;
  std::uint32_t slot_count_ = kInitialSlots;
  bool sorted_valid_ = false;
  std::vector<Attr> sorted_;
  std::vector<std::uint32_t> sorted_slots_;
};

}  // namespace page
