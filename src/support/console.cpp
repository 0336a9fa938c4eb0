#include "support/console.hpp"

#include <cerrno>
#include <cstring>

#include "support/failure.hpp"
#include "support/trace.hpp"

namespace support {

void print(std::initializer_list<std::string_view> texts, std::FILE* out) {
  ::flockfile(out);
  for (std::string_view text : texts) {
    if (!text.empty()) {
      (void)::fwrite_unlocked(text.data(), 1, text.size(), out);
    }
  }
  (void)::putc_unlocked('\n', out);
  (void)::fflush_unlocked(out);
  ::funlockfile(out);
}

std::string readLine(std::FILE* in) {
  Frame frame{"readLine"};
  std::string line;
  line.reserve(80);
  bool any = false;
  ::flockfile(in);
  for (;;) {
    int c = ::getc_unlocked(in);
    if (c == EOF) {
      if (::ferror_unlocked(in)) {
        int error_number = errno;
        ::clearerr_unlocked(in);
        if (error_number == EINTR) {
          continue;
        }
        ::funlockfile(in);
        throw Failure(FailureKind::Io, "errno: " + std::to_string(error_number) + " `" +
                                           std::strerror(error_number) + "`");
      }
      break;
    }
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      ::funlockfile(in);
      return line;
    }
    line.push_back(static_cast<char>(c));
  }
  ::funlockfile(in);
  if (!any) {
    throw Failure(FailureKind::Eof, "EOF reached");
  }
  return line;
}

}  // namespace support
