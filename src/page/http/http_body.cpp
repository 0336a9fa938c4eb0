/*
 * Manages the single malloc block behind a body: moves hand it over and leave the source empty,
 * copy assignment refills the block already held, and append grows it through reserve.
 */
#include "page/http/http_body.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace page {

HttpBody::~HttpBody() {
  std::free(data_);
}

HttpBody::HttpBody(HttpBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

HttpBody& HttpBody::operator=(HttpBody&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

HttpBody& HttpBody::operator=(const HttpBody& other) {
  if (this != &other) {
    clear();
    append(other.data(), other.size());
  }
  return *this;
}

void HttpBody::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // A failed realloc leaves the old block intact, so data_ stays valid while the handler runs and
  // if bad_alloc is thrown.
  void* grown;
  // Like operator new: let the new-handler (the out-of-memory stop) act, else fail.
  while ((grown = std::realloc(data_, capacity)) == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void HttpBody::append(const char* bytes, std::size_t count) {
  if (count == 0) {
    return;
  }
  if (roomSize() < count) {
    // At least doubling keeps repeated small appends cheap: with 90 of 100 bytes used, adding 20
    // reserves 200, adding 300 reserves 390.
    reserve(std::max(size_ + count, capacity_ * 2));
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

}  // namespace page
