#include "page/tree/attr_table.hpp"

#include <string>

#include "support/failure.hpp"

namespace page {

std::uint32_t murmur3(std::string_view bytes, std::uint32_t seed) noexcept {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  auto rotl = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t length = bytes.size();
  std::size_t blocks = length / 4;
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Blocks are read as little-endian on every machine: the hash decides the printed
    // attribute order, which must not depend on the byte order.
    const unsigned char* block = data + i * 4;
    std::uint32_t k =
        static_cast<std::uint32_t>(block[0]) | static_cast<std::uint32_t>(block[1]) << 8 |
        static_cast<std::uint32_t>(block[2]) << 16 | static_cast<std::uint32_t>(block[3]) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + blocks * 4;
  std::uint32_t k = 0;
  switch (length & 3) {
  case 3: k ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
  case 2: k ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
  case 1:
    k ^= tail[0];
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
  }
  h ^= static_cast<std::uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

const Attr* AttrTable::find(std::string_view name) const noexcept {
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (items_[i].name == name) {
      return &items_[i];
    }
  }
  return nullptr;
}

std::string_view AttrTable::get(std::string_view name) const {
  if (const Attr* attr = find(name)) {
    return attr->value;
  }
  throw support::Failure(support::FailureKind::KeyNotFound, "key not found: " + std::string(name));
}

AttrTableBuilder::AttrTableBuilder() : slots_(kInitialSlots, 0), skip_(kInitialSlots) {
  for (std::uint32_t i = 0; i < kInitialSlots; ++i) {
    skip_[i] = i;
  }
}

void AttrTableBuilder::clear() {
  if (slot_count_ != kInitialSlots) {
    slot_count_ = kInitialSlots;
    slots_.assign(kInitialSlots, 0);
    skip_.resize(kInitialSlots);
    for (std::uint32_t i = 0; i < kInitialSlots; ++i) {
      skip_[i] = i;
    }
  } else {
    // Only occupied slots have links that point elsewhere.
    for (const Entry& entry : entries_) {
      slots_[entry.slot] = 0;
      skip_[entry.slot] = entry.slot;
    }
  }
  if (!by_name_.empty()) {
    // Clearing a hash map costs its whole bucket array, which keeps the size of the largest
    // element so far. Once that is far more than this element needed, a fresh map costs only
    // the names it held, so a huge element is paid for once and not again by each one after.
    if (by_name_.bucket_count() > 4 * by_name_.size() + 64) {
      by_name_ = decltype(by_name_)();  // not `= {}`, which clears and keeps the buckets
    } else {
      by_name_.clear();
    }
  }
  entries_.clear();
  sorted_valid_ = false;
}

std::uint32_t AttrTableBuilder::freeSlotFrom(std::uint32_t slot) {
  std::uint32_t root = slot;
  while (skip_[root] != root) {
    root = skip_[root];
    ++probes_;
  }
  // Point every slot on the way straight at the empty one.
  while (skip_[slot] != root) {
    std::uint32_t next = skip_[slot];
    skip_[slot] = root;
    slot = next;
  }
  return root;
}

void AttrTableBuilder::occupy(std::uint32_t slot, std::uint32_t entry_number) {
  slots_[slot] = entry_number;
  skip_[slot] = (slot + 1) & (slot_count_ - 1);
}

std::size_t AttrTableBuilder::indexBucketLoad(std::string_view name) const {
  return by_name_.empty() ? 0 : by_name_.bucket_size(by_name_.bucket(IndexKey(name)));
}

std::uint32_t AttrTableBuilder::findOrIndex(std::string_view name) {
  if (entries_.size() <= kScanLimit) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].attr.name == name) {
        return static_cast<std::uint32_t>(i + 1);
      }
    }
    return 0;
  }
  // One look-up both finds a present name and indexes a new one, so each name is hashed once.
  auto [at, added] =
      by_name_.try_emplace(IndexKey(name), static_cast<std::uint32_t>(entries_.size()));
  return added ? 0 : at->second + 1;
}

void AttrTableBuilder::store(std::string_view name, std::string_view value) {
  sorted_valid_ = false;
  if (std::uint32_t held = findOrIndex(name)) {
    // A present name keeps its slot and takes the new value.
    entries_[held - 1].attr.value = value;
    return;
  }
  std::size_t count = entries_.size();
  if (2 * static_cast<std::size_t>(slot_count_) < 3 * count || slot_count_ - count <= 3) {
    grow();
  }
  std::uint32_t hash = murmur3(name);
  std::uint32_t slot = freeSlotFrom(hash & (slot_count_ - 1));
  entries_.push_back(Entry{Attr{name, value}, hash, slot});
  occupy(slot, static_cast<std::uint32_t>(entries_.size()));
  if (entries_.size() == kScanLimit + 1) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      by_name_.emplace(IndexKey(entries_[i].attr.name), static_cast<std::uint32_t>(i));
    }
  }
}

void AttrTableBuilder::grow() {
  if (slot_count_ > UINT32_MAX / 2) [[unlikely]] {
    // Slots are counted in 32 bits; no machine has had the memory to get here yet.
    throw support::Failure(support::FailureKind::InvalidValue, "page too large: more than " +
                                                                   std::to_string(entries_.size()) +
                                                                   " attributes on one element");
  }
  // Old entries are stored again in increasing order of their old slot, so the listing
  // order can change on growth.
  std::vector<std::uint32_t> old = std::move(slots_);
  slot_count_ *= 2;
  slots_.assign(slot_count_, 0);
  skip_.resize(slot_count_);
  for (std::uint32_t i = 0; i < slot_count_; ++i) {
    skip_[i] = i;
  }
  std::uint32_t mask = slot_count_ - 1;
  for (std::uint32_t held : old) {
    if (held == 0) {
      continue;
    }
    Entry& entry = entries_[held - 1];
    entry.slot = freeSlotFrom(entry.hash & mask);
    occupy(entry.slot, held);
  }
}

void AttrTableBuilder::sortBySlot() {
  if (sorted_valid_) {
    return;
  }
  sorted_.clear();
  sorted_slots_.clear();
  if (entries_.size() * 4 < slot_count_ && entries_.size() < 16) {
    // Few entries: an insertion sort beats scanning every slot.
    for (const Entry& entry : entries_) {
      std::size_t i = sorted_.size();
      sorted_.push_back(entry.attr);
      sorted_slots_.push_back(entry.slot);
      while (i > 0 && sorted_slots_[i - 1] > entry.slot) {
        sorted_[i] = sorted_[i - 1];
        sorted_slots_[i] = sorted_slots_[i - 1];
        --i;
      }
      sorted_[i] = entry.attr;
      sorted_slots_[i] = entry.slot;
    }
  } else {
    for (std::uint32_t slot = 0; slot < slot_count_; ++slot) {
      if (std::uint32_t held = slots_[slot]) {
        sorted_.push_back(entries_[held - 1].attr);
        sorted_slots_.push_back(slot);
      }
    }
  }
  sorted_valid_ = true;
}

std::span<const Attr> AttrTableBuilder::sorted() {
  sortBySlot();
  return sorted_;
}

std::span<const std::uint32_t> AttrTableBuilder::sortedSlots() {
  sortBySlot();
  return sorted_slots_;
}

}  // namespace page
