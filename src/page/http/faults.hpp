#pragma once
// Every failure the fetch raises with a text of its own, written once: the raise sites, the
// client's fuzz target and the test that the README and the manual page name each one all
// read this list. System, TLS and status failures carry the system's, the library's or the
// server's text and are not listed.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/failure.hpp"

namespace page {

// How a fault's message is made of its text and the detail given at the raise site.
enum class FaultShape {
  Whole,   // the text alone
  Detail,  // the text, then the detail
  Quoted,  // the text, ", `", the detail and "`"
};

// X(name, kind, text, shape), one line per fault.
// clang-format off
#define SCRAP_HTTP_FAULTS(X)                                                                      \
  X(NewlineInUrl, Assertion, "url shouldn't contain any newline characters", Whole)               \
  X(NoScheme, InvalidValue, "No uri scheme supplied.", Whole)                                     \
  X(InvalidInteger, InvalidValue, "invalid integer: ", Detail)                                    \
  X(IntegerOutOfRange, InvalidValue, "Parsed integer outside of valid range", Whole)              \
  X(PortOutOfRange, InvalidValue, "port outside 0 to 65535: ", Detail)                            \
  X(ClosedInHead, Protocol, "Connection was closed before full request has been made", Whole)     \
  X(InvalidVersion, Protocol, "invalid http version", Quoted)                                     \
  X(UnsupportedVersion, Protocol, "unsupported http version", Whole)                              \
  X(InvalidStatus, Protocol, "invalid status code", Quoted)                                       \
  X(UnrequestedSwitch, Protocol, "unrequested protocol switch", Quoted)                           \
  X(UnrequestedPartial, Protocol, "unrequested partial content", Quoted)                          \
  X(InvalidHeaders, Protocol, "invalid headers", Whole)                                           \
  X(InvalidHeaderName, Protocol, "invalid header name", Quoted)                                   \
  X(TooManyHeaders, Protocol, "too many headers", Whole)                                          \
  X(BareCr, Protocol, "bare CR in a response line", Whole)                                        \
  X(ConflictingLengths, Protocol, "conflicting Content-Length values", Whole)                     \
  X(UnsupportedCoding, Protocol, "unsupported transfer coding", Quoted)                           \
  X(DisconnectedBeforeBody, Protocol, "Got disconnected while trying to read body.", Whole)       \
  X(LengthMismatch, Protocol, "Received length doesn't match expected length. Wanted ", Detail)   \
  X(InvalidChunkSize, Protocol, "Invalid chunk size: ", Detail)                                   \
  X(ClosedInChunks, Protocol, "Server terminated connection prematurely", Whole)                  \
  X(ChunkDataRunsOn, Protocol, "chunk data not followed by CR LF", Whole)                         \
  X(LocationExpected, Protocol, "location header expected", Whole)                                \
  X(LocationWithoutHost, Protocol, "location with a scheme but no host", Quoted)
// clang-format on

enum class Fault {
#define SCRAP_FAULT_NAME(name, kind, text, shape) name,
  SCRAP_HTTP_FAULTS(SCRAP_FAULT_NAME)
#undef SCRAP_FAULT_NAME
};

struct FaultEntry {
  Fault fault;
  support::FailureKind kind;
  std::string_view text;
  FaultShape shape;
};

// The list, in the order written above.
inline constexpr FaultEntry kFaults[] = {
#define SCRAP_FAULT_ENTRY(name, kind, text, shape) \
  {Fault::name, support::FailureKind::kind, text, FaultShape::shape},
    SCRAP_HTTP_FAULTS(SCRAP_FAULT_ENTRY)
#undef SCRAP_FAULT_ENTRY
};

// The message of `fault` with `detail` (which Whole faults ignore).
std::string faultMessage(Fault fault, std::string_view detail = {});

// Throws the failure of `fault`: its kind and faultMessage.
[[noreturn]] void raise(Fault fault, std::string_view detail = {});

}  // namespace page
