#include "support/console.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/failure.hpp"
#include "support/trace.hpp"

namespace support {

Output& standardOutput() noexcept {
  static Output output(STDOUT_FILENO);
  return output;
}

void Output::noteWriteFailed(int error_number) noexcept {
  failed_ = true;
  if (error_number != EPIPE && error_ == 0) {
    error_ = error_number;
  }
}

#ifdef SCRAP_PRINT_TO_MEMORY

namespace {

// The fuzz build keeps printed lines in memory: a flushed write per line would cost far more
// than the code under test. Cleared once large, so a long run keeps only its recent output.
std::string g_printed;
constexpr std::size_t kPrintedLimit = 1 << 20;

}  // namespace

void Output::print(std::initializer_list<std::string_view> texts) {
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

namespace {

// Lines up to this size are gathered into one buffer, kept from line to line; a longer one
// (a markup form that holds much of the page) is handed over in its pieces, so that it is
// never copied.
constexpr std::size_t kGatherLimit = 64 * 1024;
constexpr std::size_t kMaxPieces = 8;

}  // namespace

// One write of the whole buffer, carried on after a short write.
void Output::writeLine(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      noteWriteFailed(errno);
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The same for pieces in place; `pieces` is changed as a short write is carried on.
void Output::writePieces(iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd_, pieces, count);
    if (n < 0) {
      noteWriteFailed(errno);
      return;
    }
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
}

void Output::print(std::initializer_list<std::string_view> texts) {
  if (failed_) {
    return;
  }
  std::size_t size = 1;
  for (std::string_view text : texts) {
    size += text.size();
  }
  if (size <= kGatherLimit || texts.size() > kMaxPieces) {
    line_.clear();
    for (std::string_view text : texts) {
      line_ += text;
    }
    line_ += '\n';
    writeLine(line_.data(), line_.size());
    return;
  }
  static char newline = '\n';
  iovec pieces[kMaxPieces + 1];
  int count = 0;
  for (std::string_view text : texts) {
    if (!text.empty()) {
      pieces[count++] = {const_cast<char*>(text.data()), text.size()};
    }
  }
  pieces[count++] = {&newline, 1};
  writePieces(pieces, count);
}

#endif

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
