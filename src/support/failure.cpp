#include "support/failure.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/trace.hpp"

namespace support {

std::string_view kindName(FailureKind kind) {
  switch (kind) {
  case FailureKind::Assertion: return "Assertion";
  case FailureKind::InvalidValue: return "InvalidValue";
  case FailureKind::System: return "System";
  case FailureKind::InputOutput: return "InputOutput";
  case FailureKind::EndOfInput: return "EndOfInput";
  case FailureKind::Protocol: return "Protocol";
  case FailureKind::HttpStatus: return "HttpStatus";
  case FailureKind::Tls: return "Tls";
  case FailureKind::Library: return "Library";
  case FailureKind::KeyNotFound: return "KeyNotFound";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Unknown";
}

Failure::Failure(FailureKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  appendActiveTrace(trace_);
}

void Failure::noteReraise() {
  trace_ += "[[reraised from:\n";
  appendActiveTrace(trace_);
  trace_ += "]]\n";
}

std::string osMessage(int error_number, std::string_view extra) {
  std::string text;
  if (error_number != 0) {
    text = std::strerror(error_number);
  }
  if (!extra.empty()) {
    if (!text.empty()) {
      text += '\n';
    }
    text += extra;
  }
  return text;
}

void raiseOs(int error_number, std::string_view extra) {
  throw Failure(FailureKind::System, osMessage(error_number, extra));
}

void outOfMemory() {
  // A handler that returns is not called again; the throw below then keeps the noreturn promise.
  if (const std::new_handler handler = std::get_new_handler()) {
    handler();
  }
  throw std::bad_alloc();
}

void* reallocOrStop(void* block, std::size_t size) {
  void* moved;
  while ((moved = std::realloc(block, size)) == nullptr) {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
  return moved;
}

}  // namespace support
