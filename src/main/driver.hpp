#pragma once
// Pieces of the console driver shared by its files.

namespace support {
class Failure;
}  // namespace support

namespace driver {

// Handlers for SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL; SIGPIPE ignored; the
// out-of-memory stop for every allocation.
void installSignalHandlers();
void installOutOfMemoryStop();

// Once start-up is done: no new privileges, then the Landlock ruleset and the seccomp filter
// the kernel allows (no file written, no program run, no port bound, no signal sent outside,
// no new process). Silent and best effort: whatever the kernel refuses is left out.
void enterSandbox();

// Writes the failure report to standard error in one write: the trace, then
// "Error: unhandled exception: MESSAGE [KIND]".
void writeReport(const support::Failure& failure);

}  // namespace driver
