#include "page/http/headers.hpp"

#include <algorithm>
#include <limits>

#include "page/http/faults.hpp"
#include "support/ascii.hpp"
#include "support/keyed_hash.hpp"

namespace page {

namespace {

void putLength(char*& out, std::size_t length) {
  while (length >= 0x80) {
    *out++ = static_cast<char>((length & 0x7f) | 0x80);
    length >>= 7;
  }
  *out++ = static_cast<char>(length);
}

std::size_t lengthSize(std::size_t length) {
  std::size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}

std::size_t getLength(const char*& in) {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      return length;
    }
  }
}

// One record of the block: its name and value, and where the next record starts.
struct Record {
  std::string_view name;
  std::string_view value;
  const char* next;
};

Record recordAt(const char* at) {
  Record record;
  const std::size_t name_size = getLength(at);
  record.name = {at, name_size};
  at += name_size;
  const std::size_t value_size = getLength(at);
  record.value = {at, value_size};
  record.next = at + value_size;
  return record;
}

}  // namespace

std::size_t Headers::slotOf(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  // The hash is keyed per run: names chosen to share a slot cannot be found without the key,
  // so no run of probes grows with what a server sends.
  for (std::size_t i = static_cast<std::size_t>(support::keyedHashLowered(name)) & mask;;
       i = (i + 1) & mask) {
    ++probes_;
    const Slot slot = slots_[i];
    if (slot == 0 || support::equalsIgnoringCase(recordAt(records_.data() + slot - 1).name, name)) {
      return i;
    }
  }
}

void Headers::growSlots() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (const Slot slot : old) {
    if (slot != 0) {
      slots_[slotOf(recordAt(records_.data() + slot - 1).name)] = slot;
    }
  }
}

void Headers::add(std::string_view name, std::string_view value) {
  // At most three quarters of the slots are taken, so a free one always ends a probe.
  if ((name_count_ + 1) * 4 > slots_.size() * 3) {
    growSlots();
  }
  const std::size_t slot = slotOf(name);
  const bool new_name = slots_[slot] == 0;
  if (new_name && name_count_ == kMaxNames) {
    raise(Fault::TooManyHeaders);
  }
  const std::size_t offset = records_.size();
  const std::size_t size =
      lengthSize(name.size()) + name.size() + lengthSize(value.size()) + value.size();
  if (offset + size >= std::numeric_limits<Slot>::max()) {
    raise(Fault::TooManyHeaders);
  }
  if (records_.roomSize() < size) {
    // Growing by half keeps the block, and the copy while it moves, within a small multiple
    // of the head.
    records_.reserve(std::max(offset + size, records_.capacity() + records_.capacity() / 2));
  }
  char* out = records_.room();
  putLength(out, name.size());
  std::copy(name.begin(), name.end(), out);
  out += name.size();
  putLength(out, value.size());
  std::copy(value.begin(), value.end(), out);
  records_.commit(size);
  if (new_name) {
    slots_[slot] = static_cast<Slot>(offset + 1);
    ++name_count_;
  }
}

std::optional<std::string_view> Headers::first(std::string_view name) const {
  if (slots_.empty()) {
    return std::nullopt;
  }
  const Slot slot = slots_[slotOf(name)];
  if (slot == 0) {
    return std::nullopt;
  }
  return recordAt(records_.data() + slot - 1).value;
}

void Headers::forEach(std::string_view name,
                      const std::function<void(std::string_view)>& visit) const {
  if (slots_.empty()) {
    return;
  }
  const Slot slot = slots_[slotOf(name)];
  if (slot == 0) {
    return;
  }
  const char* end = records_.data() + records_.size();
  for (const char* at = records_.data() + slot - 1; at != end;) {
    const Record record = recordAt(at);
    if (support::equalsIgnoringCase(record.name, name)) {
      visit(record.value);
    }
    at = record.next;
  }
}

}  // namespace page
