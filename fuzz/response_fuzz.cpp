// The response reader (status line, headers, the three body rules, chunked framing) fed
// through the transport seam. The first input byte picks how many of the following bytes
// give the read sizes; the rest is what the server sends. Every response is read twice, once
// handed out whole and once in those pieces, and both readings must agree.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "page/http/http_stream.hpp"
#include "page/http/response.hpp"
#include "page/net/transport.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace {

// Hands out the server's bytes in pieces of the given sizes, cycling; an empty list hands
// out as much as asked for.
class PieceTransport : public page::Transport {
 public:
  PieceTransport(std::string_view bytes, std::vector<std::size_t> pieces)
      : bytes_(bytes), pieces_(std::move(pieces)) {}

  std::size_t readSome(char* buffer, std::size_t capacity) override {
    fuzzCheck(open_, "no read after close");
    std::size_t n = std::min(capacity, bytes_.size() - at_);
    if (!pieces_.empty()) {
      n = std::min(n, pieces_[next_++ % pieces_.size()]);
    }
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void writeAll(std::string_view) override {}
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> pieces_;
  std::size_t at_ = 0;
  std::size_t next_ = 0;
  bool open_ = true;
};

// What a reading of the bytes showed, response after response on one connection.
std::string readAll(std::string_view bytes, std::vector<std::size_t> pieces) {
  PieceTransport transport(bytes, std::move(pieces));
  page::HttpStream stream(transport);
  std::string outcome;
  // A keep-alive connection carries further responses; a few are enough to cover reuse.
  for (int round = 0; round < 4 && transport.isOpen(); ++round) {
    try {
      page::Response response = page::readResponse(stream);
      fuzzCheck(response.version == "1.1" || response.version == "1.0", "known version");
      fuzzCheck(response.code >= 0 && response.code <= 599, "status code in range");
      fuzzCheck(response.code != 204 || response.body.empty(), "204 has no body");
      outcome += response.version + '|' + response.status + '|' + std::to_string(response.code) +
                 '|' + std::to_string(response.body.size()) + '|' + response.body + '\n';
    } catch (const support::Failure& failure) {
      outcome += "failure " + std::string(support::kindName(failure.kind())) + ' ' +
                 failure.message() + '\n';
      break;
    }
    fuzzCheck(support::depth() == 0, "every frame popped");
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(data[0] % 4, size - 1);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 1; i <= count; ++i) {
    pieces.push_back(static_cast<std::size_t>(data[i]) % 64 + 1);
  }
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
  const std::string whole = readAll(bytes, {});
  if (!pieces.empty()) {
    fuzzCheck(readAll(bytes, pieces) == whole, "the read sizes do not change the outcome");
  }
  fuzzCheck(readAll(bytes, {1}) == whole, "byte by byte reads agree with whole reads");
  return 0;
}
