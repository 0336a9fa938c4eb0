#pragma once
// The one exception type of the program: a kind, a message, and the trace of the routines
// that were active where it was raised. Only the driver catches it (and the TLS connection
// set-up, which closes its socket and raises it again).

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace support {

enum class FailureKind {
  Assertion,
  InvalidValue,
  System,
  InputOutput,
  EndOfInput,
  Protocol,
  HttpStatus,
  Tls,
  Library,
  KeyNotFound,
};

// The identifier the failure report prints between brackets: letters only.
std::string_view kindName(FailureKind kind);

class Failure : public std::exception {
 public:
  // Snapshots the active routines into the trace.
  Failure(FailureKind kind, std::string message);

  FailureKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Trace lines, outermost first, already formatted; ends with LF when not empty.
  const std::string& trace() const noexcept { return trace_; }

  // Called where the same failure is raised a second time: appends "[[reraised from:", the
  // routines active now, and "]]".
  void noteReraise();

 private:
  FailureKind kind_;
  std::string message_;
  std::string trace_;
};

// Failure text of the operating system for `error_number` (strerror), then, when `extra` is
// not empty, an LF (only if the system text is not empty) and `extra`.
std::string osMessage(int error_number, std::string_view extra = {});

// Throws a System failure built by osMessage.
[[noreturn]] void raiseOs(int error_number, std::string_view extra = {});

// The out-of-memory stop for memory that was not asked of operator new (a C library call
// that could not allocate, a size the tree cannot hold): runs the installed new-handler as a
// failed new would, else throws std::bad_alloc.
[[noreturn]] void outOfMemory();

// realloc for blocks that grow in place or by remapping (never to 0 bytes): when memory cannot
// be had, runs the installed new-handler and tries again as a failed new would, and without
// one throws std::bad_alloc, the block left as it was. Returns the block, perhaps moved.
void* reallocOrStop(void* block, std::size_t size);

}  // namespace support
