#include "support/console.hpp"

#include <cerrno>
#include <cstring>

#include "support/failure.hpp"
#include "support/trace.hpp"

namespace support {

#ifdef SCRAP_PRINT_TO_MEMORY

namespace {

// The fuzz build keeps printed lines in memory: a flushed write per line would cost far more
// than the code under test. Cleared once large, so a long run keeps only its recent output.
std::string g_printed;
constexpr std::size_t kPrintedLimit = 1 << 20;

}  // namespace

void print(std::initializer_list<std::string_view> texts, std::FILE*) {
  if (g_printed.size() > kPrintedLimit) {
    g_printed.clear();
  }
  for (std::string_view text : texts) {
    g_printed += text;
  }
  g_printed += '\n';
}

std::string_view printed() {
  return g_printed;
}

void clearPrinted() {
  g_printed.clear();
}

#else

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

#endif

bool outputFailed() noexcept {
  return false;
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
        throw Failure(FailureKind::InputOutput, "errno: " + std::to_string(error_number) + " `" +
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
    throw Failure(FailureKind::EndOfInput, "EOF reached");
  }
  return line;
}

}  // namespace support
