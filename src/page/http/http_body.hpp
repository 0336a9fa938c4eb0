#pragma once
// The bytes of a response body: one growing block that is never zero-filled and that grows
// with realloc, which moves large blocks by remapping pages instead of copying them.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace page {

class HttpBody {
 public:
  HttpBody() = default;
  explicit HttpBody(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  ~HttpBody();
  HttpBody(HttpBody&& other) noexcept;
  HttpBody& operator=(HttpBody&& other) noexcept;
  HttpBody(const HttpBody& other) : HttpBody(other.view()) {}
  HttpBody& operator=(const HttpBody& other);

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

  friend bool operator==(const HttpBody& body, std::string_view bytes) noexcept {
    return body.view() == bytes;
  }
  friend bool operator==(const HttpBody& a, const HttpBody& b) noexcept {
    return a.view() == b.view();
  }
  friend std::string operator+(const std::string& text, const HttpBody& body) {
    return text + std::string(body.view());
  }
  friend std::ostream& operator<<(std::ostream& out, const HttpBody& body) {
    return out << body.view();
  }

 private:
  char* data_ = nullptr;  // owned, from malloc
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace page
