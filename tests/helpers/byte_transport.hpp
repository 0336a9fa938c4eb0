#pragma once
// Canned response bytes behind page::Transport, handed out in pieces of a chosen size, so the
// response reader can be fed whole and byte by byte.

#include <algorithm>
#include <cstring>
#include <string>

#include "page/net/transport.hpp"

namespace testing_support {

class ByteTransport : public page::Transport {
 public:
  // `piece` 0 hands out as much as asked for.
  explicit ByteTransport(std::string bytes, std::size_t piece = 0)
      : bytes_(std::move(bytes)), piece_(piece) {}

  std::size_t readSome(char* buffer, std::size_t capacity) override {
    std::size_t n = std::min(capacity, bytes_.size() - at_);
    if (piece_ != 0) {
      n = std::min(n, piece_);
    }
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void writeAll(std::string_view bytes) override { written_ += bytes; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }

  // Bytes not yet read.
  std::string rest() const { return bytes_.substr(at_); }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::string written_;
  bool open_ = true;
};

}  // namespace testing_support
