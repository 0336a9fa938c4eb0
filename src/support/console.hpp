#pragma once
// The console: the one print operation for standard output and the one-line input.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

// Writes the texts back to back, then one LF, to standard output: the line is handed to the
// system in one write (carried on only after a short write). Bytes are written unchanged (NUL
// and high bytes included). A failed write is not retried and does not stop the run; once one
// has failed, later lines are not written at all.
void print(std::initializer_list<std::string_view> texts);

inline void print(std::string_view text) {
  print({text});
}

// True once a write to standard output has failed (a reader that has gone included): a
// line built after that could not be read by anyone, so callers may skip building it.
bool outputFailed() noexcept;

// The error of the first write to standard output that failed for another reason than a
// reader that has gone (EPIPE); 0 when there was none. The run ends by reporting it.
int outputError() noexcept;

// For a standard output that was closed when the program started (the driver put /dev/null
// in its place): every line is lost as if written to the closed descriptor.
void noteOutputClosed() noexcept;

// Forgets a failed write and its error, for a standard output put back in working order (the
// tests do so between cases; the tool never does).
void clearOutputFailure() noexcept;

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
