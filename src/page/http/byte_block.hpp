#pragma once
// A block of bytes: one growing block that is never zero-filled and that grows with realloc,
// which moves large blocks by remapping pages instead of copying them. Response bodies and
// the records of a header table are held in one.

#include <cstddef>
#include <string>
#include <string_view>

namespace page {

class ByteBlock {
 public:
  ByteBlock() = default;
  explicit ByteBlock(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  ~ByteBlock();
  ByteBlock(ByteBlock&& other) noexcept;
  ByteBlock& operator=(ByteBlock&& other) noexcept;
  ByteBlock(const ByteBlock& other) : ByteBlock(other.view()) {}
  ByteBlock& operator=(const ByteBlock& other);

  const char* data() const noexcept { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data(), size_}; }
  std::string str() const { return std::string(view()); }

  // Makes room for `capacity` bytes in all; the new room is not written.
  void reserve(std::size_t capacity);
  // The room after the bytes, to be filled by a read and then taken in with commit().
  char* room() noexcept { return data_ + size_; }
  std::size_t roomSize() const noexcept { return capacity_ - size_; }
  void commit(std::size_t count) noexcept { size_ += count; }
  void append(const char* bytes, std::size_t count);
  void clear() noexcept { size_ = 0; }

  friend bool operator==(const ByteBlock& block, std::string_view bytes) noexcept {
    return block.view() == bytes;
  }
  friend bool operator==(const ByteBlock& a, const ByteBlock& b) noexcept {
    return a.view() == b.view();
  }
  friend std::string operator+(const std::string& text, const ByteBlock& block) {
    return text + std::string(block.view());
  }

 private:
  char* data_ = nullptr;  // owned, from malloc
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace page
