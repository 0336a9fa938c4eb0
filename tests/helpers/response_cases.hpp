#pragma once
// Responses that both levels must read alike: the response reader over canned bytes, and the
// real binary fetching them from the scripted server. A case of framing, status line, header
// name or line end is added here once, and each level runs every one.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The page the cases carry: a link inside a div, so that a page cut or framed otherwise
// prints other values.
extern const std::string kCasePage;
// kCasePage in two chunks, the boundary inside the link's address.
extern const std::string kCaseChunks;

struct ResponseCase {
  std::string label;
  std::string bytes;  // the whole reply, and what follows it on the connection
  // What the reader makes of it, "version|code|status text|body", or "failure Kind: message";
  // the binary prints the run of that body, or ends with that failure.
  std::string summary;
  // The reader reports that the connection ends; the scripted server then closes it after the
  // reply, and keeps it open otherwise.
  bool ends = false;
  std::optional<std::string> rest = std::nullopt;  // the bytes left unread, when checked
};

const std::vector<ResponseCase>& sharedResponseCases();

}  // namespace testing_support
