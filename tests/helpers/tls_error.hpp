#pragma once
// The TLS library's error texts name an error code, a library and a routine, and those differ
// between library versions ("error:0A000086:SSL routines::certificate verify failed", and
// "error:1416F086:SSL routines:tls_process_server_certificate:certificate verify failed"
// before); the reason at the end does not. Tests compare texts with those fields hidden.

#include <string>

namespace testing_support {

// `text` with the code, library and routine of each library error text in it shown as "...":
// "error:...:certificate verify failed".
inline std::string withoutLibraryCodes(std::string text) {
  for (std::size_t at = text.find("error:"); at != std::string::npos;
       at = text.find("error:", at + 1)) {
    std::size_t end = at;
    int colons = 0;
    while (end < text.size() && colons < 4 && text[end] != '\n') {
      colons += text[end] == ':' ? 1 : 0;
      ++end;
    }
    if (colons == 4) {
      text.replace(at, end - at, "error:...:");
    }
  }
  return text;
}

}  // namespace testing_support
