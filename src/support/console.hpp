#pragma once
// The console: the one print operation for standard output and the one-line input.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

struct iovec;

namespace support {

// Where printed lines go: a descriptor, written one line per write, that remembers its
// first failed write. The descriptor is not owned.
class Output {
 public:
  explicit Output(int fd) noexcept : fd_(fd) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes the texts back to back, then one LF: the line is handed to the system in one
  // write (carried on only after a short write). Bytes are written unchanged (NUL and high
  // bytes included). A failed write is not retried and does not stop the run; once one has
  // failed, later lines are not written at all.
  void print(std::initializer_list<std::string_view> texts);
  void print(std::string_view text) { print({text}); }

  // True once a write has failed (a reader that has gone included): a line built after that
  // could not be read by anyone, so callers may skip building it.
  bool failed() const noexcept { return failed_; }
  // The error of the first write that failed for another reason than a reader that has gone
  // (EPIPE); 0 when there was none.
  int error() const noexcept { return error_; }
  // For a descriptor that was closed when the program started (the driver put /dev/null in
  // its place): every line is lost as if written to the closed descriptor.
  void noteClosed() noexcept { noteWriteFailed(EBADF); }

 private:
  void noteWriteFailed(int error_number) noexcept;
  void writeLine(const char* data, std::size_t size);
  void writePieces(::iovec* pieces, int count);

  int fd_;
  bool failed_ = false;
  int error_ = 0;
  // Lines up to a limit are gathered here, kept from line to line.
  std::string line_;
};

// Standard output, where the driver prints and, unless given another, the pass.
Output& standardOutput() noexcept;

// Prints to standard output.
inline void print(std::initializer_list<std::string_view> texts) {
  standardOutput().print(texts);
}
inline void print(std::string_view text) {
  standardOutput().print({text});
}

#ifdef SCRAP_PRINT_TO_MEMORY
// Fuzz builds only: print appends to memory instead of writing. The lines printed since the
// last clear (or since the store last grew past 1 MiB and was emptied).
std::string_view printed();
void clearPrinted();
#endif

// Reads one line: up to the first LF, which is dropped together with one CR right before
// it. A line cut by the end of input is kept whole (a trailing CR included). Throws an Eof
// failure "EOF reached" when the input ends before any byte, and an InputOutput failure
// "errno: N `text`" on a read error. Interrupted reads are retried.
std::string readLine(std::FILE* in = stdin);

}  // namespace support
