#pragma once
// Reading one HTTP/1.x response: status line, headers and body, from an HttpStream. Fed by a
// real connection in the client and by canned bytes in tests and fuzzers.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "page/http/http_stream.hpp"

namespace page {

// Header names matched without regard to case; each name keeps all its values in arrival
// order.
class Headers {
 public:
  static constexpr std::size_t kMaxNames = 10'000;

  // Adds one value; throws Protocol "too many headers" for the name beyond kMaxNames.
  void add(std::string_view name, std::string_view value);
  // The first value of `name`, or nullptr when the name never came.
  const std::string* first(std::string_view name) const;
  // Every value of `name` in arrival order (empty when absent).
  const std::vector<std::string>& all(std::string_view name) const;
  std::size_t nameCount() const { return index_.size(); }

 private:
  // Keyed by the lower-case name.
  std::unordered_map<std::string, std::vector<std::string>> index_;
};

struct Response {
  std::string version;  // "1.1" or "1.0"
  std::string status;   // the rest of the status line, e.g. "404 Not Found"
  int code = 0;         // 0 to 599
  Headers headers;
  HttpBody body;
  // The connection carries no further response: the body ran to its closing, the server
  // closed it inside the trailers, the headers say it ends here, or they frame the body in
  // two ways (a length beside a transfer coding, lengths that differ).
  bool connection_ends = false;
};

// Reads one final response; interim ones (1xx other than 101) before it are read and
// dropped. Leaves the connection as it is: whether it ends is reported in the response.
// Throws the Protocol and InvalidValue failures of malformed or cut responses.
Response readResponse(HttpStream& stream);

}  // namespace page
