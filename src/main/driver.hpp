#pragma once
// Pieces of the console driver shared by its files.

#include "support/failure.hpp"

namespace driver {

// Handlers for SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL; SIGPIPE ignored; the
// out-of-memory stop for every allocation.
void installSignalHandlers();
void installOutOfMemoryStop();

// Writes the failure report to standard error in one write: the trace, then
// "Error: unhandled exception: MESSAGE [KIND]".
void writeReport(const support::Failure& failure);

}  // namespace driver
