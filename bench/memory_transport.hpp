#pragma once
// A Transport that serves prepared response bytes from memory, for the HTTP benchmarks: no
// copy is made, and each read hands out at most one socket read's worth.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "page/net/transport.hpp"

namespace bench_support {

// Serves `bytes`, which must outlive it, in pieces of at most `piece` bytes.
class MemoryTransport : public page::Transport {
 public:
  explicit MemoryTransport(std::string_view bytes, std::size_t piece = 64 * 1024)
      : rest_(bytes), piece_(piece) {}
  std::size_t readSome(char* buffer, std::size_t capacity) override {
    const std::size_t count = std::min({capacity, piece_, rest_.size()});
    std::copy_n(rest_.data(), count, buffer);
    rest_.remove_prefix(count);
    return count;
  }
  void writeAll(std::string_view) override {}
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }

 private:
  std::string_view rest_;
  std::size_t piece_;
  bool open_ = true;
};

}  // namespace bench_support
