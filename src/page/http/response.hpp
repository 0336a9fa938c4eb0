#pragma once
// Reading one HTTP/1.x response: status line, headers and body, from an HttpStream. Fed by a
// real connection in the client and by canned bytes in tests and fuzzers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/http/http_stream.hpp"

namespace page {

// Header names matched without regard to case; each name keeps all its values in arrival
// order. Names and values live in one block, so a head costs little more than its bytes.
class Headers {
 public:
  static constexpr std::size_t kMaxNames = 10'000;

  // Adds one value; throws Protocol "too many headers" for the name beyond kMaxNames, and
  // when the names and values would pass 4 GiB.
  void add(std::string_view name, std::string_view value);
  // The first value of `name`, or nullopt when the name never came. The view lasts until the
  // next add.
  std::optional<std::string_view> first(std::string_view name) const;
  // Calls `visit` with every value of `name`, in arrival order.
  void forEach(std::string_view name, const std::function<void(std::string_view)>& visit) const;
  std::size_t nameCount() const { return name_count_; }
  // The bytes reserved for names, values and their index.
  std::size_t heldBytes() const { return records_.capacity() + slots_.capacity() * sizeof(Slot); }

 private:
  using Slot = std::uint32_t;  // 0: free; else 1 + the offset of a name's first record
  // The slot of `name`, or of the free slot where it would go.
  std::size_t slotOf(std::string_view name) const;
  void growSlots();

  // Each value as its name's length, the name as written, the value's length and the value;
  // lengths in 7-bit groups, low group first, the top bit marking that another follows.
  HttpBody records_;
  std::vector<Slot> slots_;  // open addressing by the lower-cased name; size a power of two
  std::size_t name_count_ = 0;
};

struct Response {
  std::string version;  // "1.1" or "1.0"
  std::string status;   // the rest of the status line, e.g. "404 Not Found"
  int code = 0;         // 100 to 599, never 101
  Headers headers;
  HttpBody body;
  // The connection carries no further response: the body ran to its closing, the server
  // closed it inside the trailers, the headers say it ends here, or they frame the body in
  // two ways (a length beside a transfer coding).
  bool connection_ends = false;
};

// Reads one final response; interim ones (1xx) before it are read and dropped, and a 101
// fails. Leaves the connection as it is: whether it ends is reported in the response. Throws
// the Protocol and InvalidValue failures of malformed or cut responses: "invalid headers" for
// a line beyond HttpStream::kMaxLine, "too many headers" when the heads of the interim
// responses and the final one pass HttpStream::kMaxHead in all, and one naming the fault for
// a bare CR, a bad status code, a header name holding white space, conflicting lengths and a
// transfer coding other than chunked.
Response readResponse(HttpStream& stream);

}  // namespace page
