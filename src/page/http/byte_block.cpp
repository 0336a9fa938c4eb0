#include "page/http/byte_block.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/failure.hpp"

namespace page {

ByteBlock::~ByteBlock() {
  std::free(data_);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBlock& ByteBlock::operator=(const ByteBlock& other) {
  if (this != &other) {
    clear();
    append(other.data(), other.size());
  }
  return *this;
}

void ByteBlock::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  data_ = static_cast<char*>(support::reallocOrStop(data_, capacity));
  capacity_ = capacity;
}

void ByteBlock::append(const char* bytes, std::size_t count) {
  if (count == 0) {
    return;
  }
  if (roomSize() < count) {
    reserve(std::max(size_ + count, capacity_ * 2));
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

}  // namespace page
